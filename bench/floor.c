/* The physical floor of one insertion: read the file once, write it with
 * the line (and CR LF) spliced in at a given offset to FILE.temp, flush that
 * file to the device and rename it over FILE. No search, no locking, no
 * directory flush: anything a real tool does costs at least this much.
 *
 * usage: addline_floor FILE LINE [OFFSET]   (OFFSET defaults to the end) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static int WriteAll(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t done = writev(fd, iov, count);
    if (done < 0) return -1;
    while (count > 0 && (size_t)done >= iov->iov_len) {
      done -= (ssize_t)iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = (char*)iov->iov_base + done;
      iov->iov_len -= (size_t)done;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE LINE [OFFSET]\n", argv[0]);
    return 64;
  }
  const char* path = argv[1];
  int in = open(path, O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return perror(path), 2;
  size_t size = (size_t)st.st_size;
  char* text = malloc(size ? size : 1);
  size_t got = 0;
  while (text && got < size) {
    ssize_t n = read(in, text + got, size - got);
    if (n <= 0) return perror("read"), 2;
    got += (size_t)n;
  }
  close(in);
  size_t offset = argc > 3 ? strtoul(argv[3], NULL, 10) : size;
  if (offset > size) offset = size;

  size_t path_len = strlen(path);
  char* temp = malloc(path_len + 6);
  memcpy(temp, path, path_len);
  memcpy(temp + path_len, ".temp", 6);
  int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return perror(temp), 3;
  struct iovec iov[4] = {{text, offset},
                         {argv[2], strlen(argv[2])},
                         {"\r\n", 2},
                         {text + offset, size - offset}};
  if (WriteAll(out, iov, 4) != 0 || fsync(out) != 0 || close(out) != 0 ||
      rename(temp, path) != 0) {
    return perror(temp), 3;
  }
  free(temp);
  free(text);
  return 0;
}
