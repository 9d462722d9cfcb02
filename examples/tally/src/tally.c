/* tally: prints the total of the whole numbers on standard input, one per line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int is_blank(const char* text) { return text[strspn(text, " \t\r\n")] == '\0'; }

int main(void) {
  char line[256];
  long long total = 0;
  unsigned long number = 0;
  while (fgets(line, sizeof line, stdin)) {
    ++number;
    if (is_blank(line)) continue;
    char* end;
    long long entry = strtoll(line, &end, 10);
    if (end == line || !is_blank(end)) {
      fprintf(stderr, "tally: line %lu is not a number\n", number);
      return 1;
    }
    total += entry;
  }
  printf("%lld\n", total);
  return 0;
}
