#include <cstdio>

// Prints one line and exits with status 0; it opens no window.
int main() {
  std::puts("UVO is built; the window arrives with the application shell.");
  return 0;
}
