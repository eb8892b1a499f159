// The Secret Service keychain against tests/support/secret_service_stand_in.py,
// a Secret Service that prompts, dismisses, refuses, vanishes or stops as it
// is told. Runs inside with_private_bus.sh; each test starts its own.
#include <gio/gio.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pairing/secret_service_keychain.h"
#include "tests/pairing/secret_service_test_bus.h"

namespace uvo {
namespace {

using namespace std::chrono_literals;
using test::timed_call;

constexpr const char* kNoService =
    "The name org.freedesktop.secrets was not provided by any .service files";

// A running stand-in that owns the service's name; it is killed at the end.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> options) {
    std::string script = std::string(UVO_TESTS_ROOT) + "/support/secret_service_stand_in.py";
    std::vector<const char*> argv{UVO_SYSTEM_PYTHON, script.c_str()};
    for (const std::string& option : options)
      argv.push_back(option.c_str());
    argv.push_back(nullptr);
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
    if (process_ == nullptr)
      return;
    pid_ = static_cast<pid_t>(std::stoul(g_subprocess_get_identifier(process_)));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!owns_the_name_ && std::chrono::steady_clock::now() < deadline) {
      owns_the_name_ = test::service_owner_pid() == static_cast<unsigned>(pid_);
      if (!owns_the_name_)
        std::this_thread::sleep_for(10ms);
    }
  }
  ~StandIn() { end(); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool ready() const { return owns_the_name_; }
  bool stop() { return test::stop_process(pid_); }
  void resume() { g_subprocess_send_signal(process_, SIGCONT); }

  // Kills it and waits until the bus has seen it go.
  void end() {
    if (process_ == nullptr)
      return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (test::service_owner_pid() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }

  // How many calls of each method it has received.
  std::map<std::string, unsigned> calls() const {
    std::map<std::string, unsigned> counts;
    GVariant* reply = test::session_bus_call(test::kSecretsName, "/", "org.example.Keyring.Debug",
                                             "Calls", nullptr, "(a{su})");
    if (reply == nullptr)
      return counts;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{su})", &iter);
    const gchar* method = nullptr;
    guint32 count = 0;
    while (g_variant_iter_next(iter, "{&su}", &method, &count))
      counts[method] = count;
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return counts;
  }
  unsigned calls(const std::string& method) const {
    auto counts = calls();
    return counts.count(method) != 0 ? counts.at(method) : 0;
  }
  unsigned all_calls() const {
    unsigned all = 0;
    for (const auto& [method, count] : calls())
      all += count;
    return all;
  }
  unsigned sessions() const {
    GVariant* reply = test::session_bus_call(test::kSecretsName, "/", "org.example.Keyring.Debug",
                                             "Sessions", nullptr, "(u)");
    unsigned count = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &count);
      g_variant_unref(reply);
    }
    return count;
  }

 private:
  GSubprocess* process_ = nullptr;
  pid_t pid_ = 0;
  bool owns_the_name_ = false;
};

Key32 secret_of(std::uint8_t fill) {
  Key32 secret{};
  secret.fill(fill);
  secret[0] = 0x00;  // and a byte no text encoding carries
  return secret;
}

std::optional<Bytes> bytes_of(const Key32& secret) {
  return Bytes(secret.begin(), secret.end());
}

// The failure's text, or "" for success.
template <class T>
std::string text_of(const Result<T>& result) {
  return result ? "" : result.error();
}

enum class Operation { Store, Load, Remove };

const Key32 kStoredSecret = secret_of(0x5a);
const Key32 kNewSecret = secret_of(0xa5);

// Runs the operation on the identity's item; the load's bytes come back too.
struct Outcome {
  std::string text;
  std::optional<Bytes> loaded;
};
Outcome run(Keychain& keychain, Operation operation, KeychainDeadline deadline) {
  switch (operation) {
    case Operation::Store:
      return {text_of(keychain.store_item(KeychainItem::Identity, kNewSecret, deadline)), {}};
    case Operation::Load: {
      auto loaded = keychain.load_item(KeychainItem::Identity, deadline);
      return {text_of(loaded), loaded ? *loaded : std::nullopt};
    }
    case Operation::Remove:
      return {text_of(keychain.remove_item(KeychainItem::Identity, deadline)), {}};
  }
  return {};
}

TEST(SecretServiceStandIn, ItemsAreStoredReplacedReadAndRemovedEachUnderItsRole) {
  StandIn service({"keyring"});
  ASSERT_TRUE(service.ready());
  SecretServiceKeychain keychain;
  auto empty = keychain.load_item(KeychainItem::Identity, keychain_deadline());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(keychain.store_item(KeychainItem::Identity, kStoredSecret, keychain_deadline()));
  ASSERT_TRUE(keychain.store_item(KeychainItem::Kept, kNewSecret, keychain_deadline()));
  auto identity = keychain.load_item(KeychainItem::Identity, keychain_deadline());
  auto kept = keychain.load_item(KeychainItem::Kept, keychain_deadline());
  ASSERT_TRUE(identity && kept);
  EXPECT_EQ(*identity, bytes_of(kStoredSecret));
  EXPECT_EQ(*kept, bytes_of(kNewSecret));

  ASSERT_TRUE(keychain.store_item(KeychainItem::Identity, kNewSecret, keychain_deadline()));
  EXPECT_EQ(*keychain.load_item(KeychainItem::Identity, keychain_deadline()), bytes_of(kNewSecret));

  ASSERT_TRUE(keychain.remove_item(KeychainItem::Kept, keychain_deadline()));
  EXPECT_FALSE(keychain.load_item(KeychainItem::Kept, keychain_deadline())->has_value());
  EXPECT_TRUE(keychain.load_item(KeychainItem::Identity, keychain_deadline())->has_value());
  auto again = keychain.remove_item(KeychainItem::Kept, keychain_deadline());
  EXPECT_TRUE(again) << "an absent item is removed already: " << again.error();
  // Replaced in place, never deleted first; one session for all of it.
  EXPECT_EQ(service.calls("Delete"), 1u);
  EXPECT_EQ(service.sessions(), 1u);
}

// Where the keyring asks the user, and what the operation then needs.
struct PromptSite {
  const char* name;
  Operation operation;
  std::vector<std::string> options;
  bool stored_first;   // the item is there before the operation
  bool locked_after;   // and then the collection is locked
  const char* result;  // the type of the prompt's result
};

// How the prompt ends, and the operation's text for it ("" is success).
struct PromptEnd {
  const char* name;
  const char* answer;
  std::string text;
};

const PromptSite kPromptSites[] = {
    {"CreateItem", Operation::Store, {"--prompt-on", "create"}, false, false, "o"},
    {"UnlockToStore", Operation::Store, {"--locked", "--prompt-on", "unlock"}, false, false, "ao"},
    {"CreateCollection",
     Operation::Store,
     {"--no-default", "--prompt-on", "collection"},
     false,
     false,
     "o"},
    {"UnlockToLoad", Operation::Load, {"--prompt-on", "unlock"}, true, true, "ao"},
    {"UnlockToRemove", Operation::Remove, {"--prompt-on", "unlock"}, true, true, "ao"},
    {"Delete", Operation::Remove, {"--prompt-on", "delete"}, true, false, nullptr},
};

const PromptEnd kPromptEnds[] = {
    {"Accepted", "accept", ""},
    {"DismissedWithAPath", "dismiss", std::string(kPromptDismissedText)},
    {"DismissedWithAnEmptyResult", "dismiss-empty", std::string(kPromptDismissedText)},
    {"CompletedWithAResultOfTheWrongType", "wrong-type",
     "the keyring's prompt ended with a result of type s, expected "},
    {"CompletedWithTheWrongSignature", "wrong-signature",
     "the keyring's prompt ended with a malformed signal"},
    {"ServiceVanished", "vanish", "the keyring went away while its prompt was open"},
};

struct PromptCase {
  PromptSite site;
  PromptEnd end;
};

// Each site with each end; a deletion's prompt has no result to be of the
// wrong type.
std::vector<PromptCase> prompt_cases() {
  std::vector<PromptCase> cases;
  for (const PromptSite& site : kPromptSites) {
    for (const PromptEnd& end : kPromptEnds) {
      bool typed = std::string(end.answer) == "wrong-type";
      if (typed && site.result == nullptr)
        continue;
      cases.push_back({site, end});
      if (typed)
        cases.back().end.text += site.result;
    }
  }
  return cases;
}

void PrintTo(const PromptCase& c, std::ostream* out) {
  *out << c.site.name << ", " << c.end.name;
}

class PromptOutcome : public ::testing::TestWithParam<PromptCase> {};

// Every end of the keyring's prompt ends the call, well before its deadline;
// only an accepted prompt is a success.
TEST_P(PromptOutcome, EndsTheCallWithItsOwnText) {
  const PromptSite& site = GetParam().site;
  const PromptEnd& end = GetParam().end;
  const std::string& expected = end.text;
  std::vector<std::string> options{"keyring", "--answer", end.answer};
  options.insert(options.end(), site.options.begin(), site.options.end());
  StandIn service(options);
  ASSERT_TRUE(service.ready());
  SecretServiceKeychain keychain;
  if (site.stored_first) {
    ASSERT_TRUE(keychain.store_item(KeychainItem::Identity, kStoredSecret, keychain_deadline()));
  }
  if (site.locked_after) {
    ASSERT_TRUE(test::lock_default_collection());
  }

  auto done =
      timed_call(keychain, 15s, [&] { return run(keychain, site.operation, keychain_deadline()); });
  EXPECT_EQ(done.outcome.text, expected);
  EXPECT_LT(done.took, 5s);
  if (!expected.empty() || std::string(end.answer) == "vanish")
    return;
  auto after = keychain.load_item(KeychainItem::Identity, keychain_deadline());
  ASSERT_TRUE(after) << after.error();
  switch (site.operation) {
    case Operation::Store:
      EXPECT_EQ(*after, bytes_of(kNewSecret));
      break;
    case Operation::Load:
      EXPECT_EQ(done.outcome.loaded, bytes_of(kStoredSecret));
      break;
    case Operation::Remove:
      EXPECT_FALSE(after->has_value());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(EachSiteAndEnd, PromptOutcome, ::testing::ValuesIn(prompt_cases()),
                         [](const auto& info) {
                           return std::string(info.param.site.name) + "_" + info.param.end.name;
                         });

// Without prompts, what would need the user's answer fails at once, and a
// locked keyring is not even asked to unlock: no prompt is left behind in it
// for nobody. With prompts, the same keychain asks.
TEST(SecretServiceStandIn, WithoutPromptsALockedKeyringIsNotAskedToUnlock) {
  StandIn service({"keyring", "--prompt-on", "unlock"});
  ASSERT_TRUE(service.ready());
  SecretServiceKeychain keychain;
  ASSERT_TRUE(keychain.store_item(KeychainItem::Identity, kStoredSecret, keychain_deadline()));
  ASSERT_TRUE(test::lock_default_collection());
  for (Operation operation : {Operation::Store, Operation::Load, Operation::Remove}) {
    SCOPED_TRACE(static_cast<int>(operation));
    auto done = timed_call(keychain, 15s, [&] {
      return run(keychain.without_prompts(), operation, keychain_deadline());
    });
    EXPECT_EQ(done.outcome.text, std::string(kKeyringLockedText));
    EXPECT_LT(done.took, 5s);
  }
  EXPECT_EQ(service.calls("Unlock"), 0u);
  EXPECT_EQ(service.calls("Prompt"), 0u);
  auto asked = run(keychain, Operation::Load, keychain_deadline());
  EXPECT_EQ(asked.text, "");
  EXPECT_EQ(asked.loaded, bytes_of(kStoredSecret));
  EXPECT_EQ(service.calls("Prompt"), 1u);
}

// A refusal is final whatever its error's name, one GLib does not know too:
// asking again could show the user a second prompt.
TEST(SecretServiceStandIn, ARefusalOfAnUnknownNameIsAskedOnce) {
  StandIn service({"refuse-items"});
  ASSERT_TRUE(service.ready());
  SecretServiceKeychain keychain;
  const std::string refusal = "the test keyring refuses to touch items";
  EXPECT_EQ(text_of(keychain.store_item(KeychainItem::Identity, kNewSecret, keychain_deadline())),
            refusal);
  EXPECT_EQ(service.calls("CreateItem"), 1u);
  EXPECT_EQ(text_of(keychain.load_item(KeychainItem::Identity, keychain_deadline())), refusal);
  EXPECT_EQ(service.calls("SearchItems"), 1u);
  EXPECT_EQ(text_of(keychain.remove_item(KeychainItem::Identity, keychain_deadline())), refusal);
  EXPECT_EQ(service.calls("SearchItems"), 2u);
  EXPECT_EQ(service.sessions(), 1u);
}

// A service that stops answering: each call ends by its deadline, and the one
// call it made is not made again, since the service may still carry it out.
TEST(SecretServiceStandIn, AStoppedServiceTimesOutByTheDeadlineAndIsNotAskedAgain) {
  for (Operation operation : {Operation::Store, Operation::Load, Operation::Remove}) {
    SCOPED_TRACE(static_cast<int>(operation));
    StandIn service({"keyring"});
    ASSERT_TRUE(service.ready());
    SecretServiceKeychain keychain;
    ASSERT_TRUE(keychain.store_item(KeychainItem::Identity, kStoredSecret, keychain_deadline()));
    const unsigned before = service.all_calls();
    ASSERT_TRUE(service.stop());
    auto done = timed_call(keychain, 15s, [&] {
      return run(keychain, operation, std::chrono::steady_clock::now() + 2s);
    });
    service.resume();
    EXPECT_EQ(done.outcome.text, "Timeout was reached");
    EXPECT_GE(done.took, 1900ms);
    EXPECT_LT(done.took, 3s);
    EXPECT_EQ(service.all_calls(), before + 1) << "the call that timed out, and no other";
  }
}

// Even opening the service is bound by the deadline; the next call, once the
// service answers again, opens it afresh.
TEST(SecretServiceStandIn, OpeningAStoppedServiceEndsByTheDeadline) {
  StandIn service({"keyring"});
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(service.stop());
  SecretServiceKeychain keychain;
  auto done = timed_call(keychain, 15s, [&] {
    return run(keychain, Operation::Load, std::chrono::steady_clock::now() + 2s);
  });
  service.resume();
  EXPECT_EQ(done.outcome.text, "Timeout was reached");
  EXPECT_LT(done.took, 3s);
  auto later = keychain.load_item(KeychainItem::Identity, keychain_deadline());
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->has_value());
}

// A prompt that nobody answers is given up after the prompt wait, which the
// call's deadline does not shorten, and left open: dismissing an unlock
// prompt that its user has not answered brings gnome-keyring down. An answer
// that comes after the call gave up does no harm, and the keychain goes on.
TEST(SecretServiceStandIn, APromptThatNobodyAnswersIsLeftOpenAfterThePromptWait) {
  StandIn service({"prompt"});
  ASSERT_TRUE(service.ready());
  SecretServiceKeychain keychain(1500ms);
  auto done = timed_call(keychain, 15s, [&] {
    return run(keychain, Operation::Store, std::chrono::steady_clock::now() + 500ms);
  });
  EXPECT_EQ(done.outcome.text, std::string(kPromptUnansweredText));
  EXPECT_GE(done.took, 1500ms);
  EXPECT_LT(done.took, 5s);
  EXPECT_EQ(service.calls("Dismiss"), 0u);
  EXPECT_TRUE(keychain.store_may_land(KeychainItem::Identity)) << "its user may still accept it";

  GVariant* completed = test::session_bus_call(test::kSecretsName, "/", "org.example.Keyring.Debug",
                                               "Complete", nullptr, "()");
  ASSERT_NE(completed, nullptr);
  g_variant_unref(completed);
  auto later = keychain.load_item(KeychainItem::Identity, keychain_deadline());
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, bytes_of(kNewSecret)) << "the store that its late answer carried out";
}

// cancel_waits ends a prompt's wait and leaves the prompt open; later calls
// fail at once without reaching the service.
TEST(SecretServiceStandIn, CancellingLeavesTheOpenPromptAndFailsLaterCalls) {
  StandIn service({"prompt"});
  ASSERT_TRUE(service.ready());
  SecretServiceKeychain keychain;
  auto waiting = std::async(std::launch::async,
                            [&] { return run(keychain, Operation::Store, keychain_deadline()); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (service.calls("Prompt") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(service.calls("Prompt"), 1u);
  keychain.cancel_waits();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().text, "Operation was cancelled");
  EXPECT_EQ(service.calls("Dismiss"), 0u);

  auto later =
      timed_call(keychain, 5s, [&] { return run(keychain, Operation::Load, keychain_deadline()); });
  EXPECT_EQ(later.outcome.text, "Operation was cancelled");
  EXPECT_LT(later.took, 1s);
  EXPECT_EQ(service.calls("SearchItems"), 0u);
}

// A service that restarted does not know the session: the call is made once
// more on a new one. One that is gone for good is named as such.
TEST(SecretServiceStandIn, AServiceThatWentAwayGetsANewSessionOrIsNamed) {
  SecretServiceKeychain keychain;
  {
    StandIn first({"keyring"});
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(keychain.store_item(KeychainItem::Identity, kStoredSecret, keychain_deadline()));
  }
  {
    StandIn second({"keyring"});
    ASSERT_TRUE(second.ready());
    auto stored = keychain.store_item(KeychainItem::Identity, kNewSecret, keychain_deadline());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(second.calls("CreateItem"), 2u) << "refused for the old session, then made anew";
    EXPECT_EQ(second.sessions(), 1u);
    EXPECT_EQ(*keychain.load_item(KeychainItem::Identity, keychain_deadline()),
              bytes_of(kNewSecret));
  }
  auto done = timed_call(keychain, 15s,
                         [&] { return run(keychain, Operation::Store, keychain_deadline()); });
  EXPECT_EQ(done.outcome.text, kNoService);
  EXPECT_LT(done.took, 5s);
}

}  // namespace
}  // namespace uvo
