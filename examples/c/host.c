/* An installer step in C: inserts "port2=9090" behind the live "port=" line
 * of the [General] section of the configuration file named on the command
 * line, skipping lines commented out with ';'. With a registry key and a
 * value name as well, the change is recorded for the uninstaller.
 *
 *   host FILE [LOG_KEY LOG_VALUE]
 *
 * Exits with the library's result code. */
#include <addline.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

static const char* Describe(int result) {
  switch (result) {
    case ADDLINE_OK:
      return "done";
    case ADDLINE_BAD_ARGUMENT:
      return "bad arguments, nothing touched";
    case ADDLINE_READ_FAILED:
      return "the file cannot be read, nothing written";
    case ADDLINE_WRITE_FAILED:
      return "the file cannot be replaced, it keeps its old content";
    case ADDLINE_NO_SECTION_BEGIN:
      return "no [General] section, nothing written";
    case ADDLINE_NO_SECTION_END:
      return "the section has no end, nothing written";
    case ADDLINE_LOG_FAILED:
      return "the line was inserted, but the change log was not appended";
    default:
      return "unknown result";
  }
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: %s FILE [LOG_KEY LOG_VALUE]\n", argv[0]);
    return 64;
  }
  const char* logKey = argc == 4 ? argv[2] : "";
  const char* logValue = argc == 4 ? argv[3] : "";
  /* Empty strings, not null pointers, switch the log and the comment
   * marker off; the section markers and the anchor may be null. */
  const int result =
      AddLineToConfFile(argv[1], "port2=9090", logKey, "[General]", "[",
                        "port=", 1, ";", logValue);
  if (result != ADDLINE_OK) {
#ifdef _WIN32
    const unsigned long error = GetLastError();
    fprintf(stderr, "host: %s (system error %lu)\n", Describe(result), error);
#else
    const int error = errno;
    fprintf(stderr, "host: %s (%s)\n", Describe(result), strerror(error));
#endif
    return result;
  }
  printf("host: %s\n", Describe(result));
  return 0;
}
