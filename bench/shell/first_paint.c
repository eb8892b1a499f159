/* When a window first shows its page, as the user sees it: the X screen
 * itself is watched, so the time covers the web process, the compositor and
 * the X server alike.
 *   first_paint PROGRAM ARGS...  starts the program, prints the ns from its
 *                                start to the first paint, then ends it
 * The window is 1100 x 820 and opens at the centre of the screen, as it does
 * on the X server of tests/e2e/run-under-xvfb, which has no window manager.
 * A band across its top (below the app's menu bar) first shows the window's
 * own background, all one colour; the first change to it is the page.
 */
#include <gdk/gdk.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kWidth = 1100, kHeight = 820, kBandTop = 30, kBandHeight = 90, kMargin = 10 };
static const long long kDeadlineNs = 60LL * 1000000000LL;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The band's one colour as 0xRRGGBB, -1 while it holds more than one, -2
 * when it cannot be read. */
static long band_colour(GdkWindow* root, int x, int y) {
  GdkPixbuf* band = gdk_pixbuf_get_from_window(root, x, y, kWidth - 2 * kMargin, kBandHeight);
  if (!band)
    return -2;
  const guchar* pixels = gdk_pixbuf_get_pixels(band);
  const int stride = gdk_pixbuf_get_rowstride(band);
  const int channels = gdk_pixbuf_get_n_channels(band);
  const long first = (pixels[0] << 16) | (pixels[1] << 8) | pixels[2];
  long colour = first;
  for (int row = 0; row < kBandHeight && colour == first; ++row) {
    for (int col = 0; col < kWidth - 2 * kMargin; ++col) {
      const guchar* p = pixels + row * stride + col * channels;
      if (((p[0] << 16) | (p[1] << 8) | p[2]) != first) {
        colour = -1;
        break;
      }
    }
  }
  g_object_unref(band);
  return colour;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: first_paint PROGRAM ARGS...\n");
    return 2;
  }
  gdk_init(&argc, &argv);
  GdkWindow* root = gdk_get_default_root_window();
  const int x = (gdk_window_get_width(root) - kWidth) / 2 + kMargin;
  const int y = (gdk_window_get_height(root) - kHeight) / 2 + kBandTop;
  /* The screen before the window maps: the root's black, or an earlier
   * window's last frame. */
  const long before = band_colour(root, x, y);

  pid_t child = 0;
  const long long started = now_ns();
  if (posix_spawn(&child, argv[1], NULL, NULL, argv + 1, environ) != 0) {
    fprintf(stderr, "first_paint: cannot start %s\n", argv[1]);
    return 1;
  }
  long background = -1;
  long long painted = 0;
  while (!painted && now_ns() - started < kDeadlineNs) {
    const long colour = band_colour(root, x, y);
    if (colour == -2)
      g_usleep(2000);
    else if (background < 0 && colour >= 0 && colour != before)
      background = colour;
    else if (background >= 0 && colour != background)
      painted = now_ns();
    else
      g_usleep(2000);
  }
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  if (!painted) {
    fprintf(stderr, "first_paint: %s showed no page within the deadline\n", argv[1]);
    return 1;
  }
  printf("%lld\n", painted - started);
  return 0;
}
