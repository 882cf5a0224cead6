// The tool's entry point where the arguments are the locale's bytes.
#include <signal.h>

#include "main.h"

int main(int argc, char** argv) {
  // A standard output that is closed before the tool is done writing to it
  // (`addline ... | head -c0`) makes the write fail instead of killing the
  // process: the exit status stays the edit's, so a caller that sees it does
  // not retry an insertion that was made. Programs that the tool starts
  // should get the default back before they run.
  signal(SIGPIPE, SIG_IGN);
  return addline_tool::Main(argc, argv);
}
