// The app with the real command layer, as the command tests drive it from
// the page: the same run and commands as `uvo`.
#include "app_command_layer.h"
#include "run.h"

int main(int argc, char** argv) {
  return uvo::run(argc, argv, uvo::app_command_layer);
}
