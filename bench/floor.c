/* The floors the benchmark measures the program against: what one pass over record.dat costs
   at the least.
   floor read: reads record.dat with large reads.
   floor copy: copies record.dat to new.dat with large reads and writes, fsyncs new.dat, renames
   it over record.dat and fsyncs the folder, as a rewrite must. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { chunk = 1 << 20 };

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int copy = strcmp(argv[1], "copy") == 0;
  static char buffer[chunk];
  int in = open("record.dat", O_RDONLY);
  int out = copy ? open("new.dat", O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
  if (in < 0 || (copy && out < 0)) return 1;
  ssize_t n;
  while ((n = read(in, buffer, chunk)) > 0) {
    if (copy && write(out, buffer, (size_t)n) != n) return 1;
  }
  if (n < 0) return 1;
  close(in);
  if (copy) {
    int folder = open(".", O_RDONLY);
    if (fsync(out) != 0 || close(out) != 0 || rename("new.dat", "record.dat") != 0 ||
        fsync(folder) != 0) {
      return 1;
    }
    close(folder);
  }
  return 0;
}
