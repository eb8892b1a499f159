#include "app/dispatcher.h"

#include "app/command_table.h"

namespace uvo {

namespace {

// An exception that escapes a body has already marked any lock it crossed
// as broken.
void run_body(const CommandEntry& entry, std::shared_ptr<CommandCall> call) {
  run_guarded(*call, [&] { entry.body(call); });
}

}  // namespace

bool dispatch_command(Invocation invocation, Host& host, CommandServices services) {
  const CommandEntry* entry = find_command(invocation.name);
  if (entry == nullptr)
    return false;
  auto call = std::make_shared<CommandCall>(std::move(invocation), host, services);
  if (entry->runs_inline)
    run_body(*entry, std::move(call));
  else
    post_or_run(services.pool, [entry, call = std::move(call)]() { run_body(*entry, call); });
  return true;
}

}  // namespace uvo
