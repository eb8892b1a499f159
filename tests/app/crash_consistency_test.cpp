// uvo-cmd killed with SIGKILL at many points of its store writes, driven by
// peer changes, chat sends and polls against the loopback relay. A kill point
// is one event of the data folder (a temporary file created, written or
// closed, or renamed over its store) and which of its kind in one run it is;
// the runner is killed the moment the test sees it. After every kill each
// store reads, holds the state before or after the request that was under
// way, is 0600, and the next runner starts on the folder as the kill left it.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>

#include "base/atomic_file.h"
#include "base/base64url.h"
#include "base/hex.h"
#include "pairing/chat_store.h"
#include "pairing/peer_store.h"
#include "relay/relay_payloads.h"
#include "tests/app/relayed_devices.h"
#include "tests/app/runner_process.h"

namespace uvo::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kRunner = std::string(UVO_BINARY_DIR) + "/uvo-cmd";
constexpr const char* kPhrase = "crash test phrase";
constexpr int kCyclesPerRun = 3;

// What the test compares of the stores: the identity's key and each peer's
// id and trust, in order; each conversation's direction, text and status.
struct PeerView {
  std::string own_public;
  std::vector<std::pair<std::string, bool>> peers;
  bool operator==(const PeerView&) const = default;
};
using Message = std::array<std::string, 3>;
using ChatView = std::map<std::string, std::vector<Message>>;
struct StoreView {
  std::optional<PeerView> peers;  // none before the first write
  ChatView chat;
  bool operator==(const StoreView&) const = default;
};
// The folder's stores as the next start reads them; a store that does not
// read, or is not private, fails the test.
StoreView read_stores(const fs::path& dir) {
  StoreView view;
  for (const char* name : {"peers.json", "chat-messages.json"}) {
    struct stat info {};
    if (::stat((dir / name).c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
  }
  if (fs::exists(dir / "peers.json")) {
    auto store = read_peer_store(read_file(dir / "peers.json"));
    if (!store.ok()) {
      ADD_FAILURE() << "peers.json: " << store.error();
      return view;
    }
    PeerView peers{store->own_identity ? store->own_identity->public_key : "", {}};
    for (const StoredPeer& peer : store->peers)
      peers.peers.emplace_back(peer.id, peer.trust == Trust::Verified);
    view.peers = std::move(peers);
  }
  if (fs::exists(dir / "chat-messages.json")) {
    auto store = read_chat_store(read_file(dir / "chat-messages.json"));
    if (!store.ok()) {
      ADD_FAILURE() << "chat-messages.json: " << store.error();
      return view;
    }
    // A send under way ends with its runner: the next start reads its
    // message as "failed".
    for (const auto& [peer, messages] : store->conversations)
      for (const ChatMessage& message : messages)
        view.chat[peer].push_back({message.direction, message.text,
                                   message.direction == "outgoing" && message.status == "sending"
                                       ? "failed"
                                       : message.status});
  }
  return view;
}

struct Identity {
  std::string backup;
  std::string own_public;  // base64url
  std::string own_id;
  std::array<std::string, 3> peer_ids;  // chatted to, chatting, unpaired and paired again
};

// An identity with three peers and its backup, made by the app's own code.
Identity make_identity() {
  Device device;
  EXPECT_TRUE(device.start().ok());
  Identity identity;
  for (std::string& id : identity.peer_ids) {
    Key32 key = fresh_public_key();
    add_peer(device, make_peer("peer", key));
    id = to_hex(key);
  }
  identity.own_id = own_id(device);
  identity.own_public = b64url_encode(key_from_hex(identity.own_id));
  identity.backup =
      value_of(device.call("export_identity_backup", json{{"passphrase", kPhrase}}.dump()))
          .get<std::string>();
  return identity;
}

enum class Step { Import, Send, Poll, Unpair, Verify };

struct Request {
  Step step;
  std::string line;
  std::string text;                   // the text a send sends
  std::vector<std::string> incoming;  // the texts a poll finds at the relay
};

// The stores as the runner keeps them, request by request.
class Model {
 public:
  explicit Model(const Identity& identity) : identity_(identity) {}

  const StoreView& expected() const { return view_; }
  void start_from(StoreView view) { view_ = std::move(view); }

  // The view once the request is done.
  StoreView after(const Request& request) const {
    StoreView next = view_;
    PeerView& peers = next.peers ? *next.peers : next.peers.emplace();
    auto third = [&] {
      return std::find_if(peers.peers.begin(), peers.peers.end(),
                          [&](const auto& peer) { return peer.first == identity_.peer_ids[2]; });
    };
    switch (request.step) {
      case Step::Import:
        peers.own_public = identity_.own_public;
        for (const std::string& id : identity_.peer_ids)
          if (std::none_of(peers.peers.begin(), peers.peers.end(),
                           [&](const auto& peer) { return peer.first == id; }))
            peers.peers.emplace_back(id, false);
        break;
      case Step::Unpair:
        if (auto found = third(); found != peers.peers.end())
          peers.peers.erase(found);
        break;
      case Step::Verify:
        if (auto found = third(); found != peers.peers.end())
          found->second = true;
        break;
      case Step::Send:
        next.chat[identity_.peer_ids[0]].push_back({"outgoing", request.text, "sent"});
        break;
      case Step::Poll:
        for (const std::string& text : fresh_incoming(request))
          next.chat[identity_.peer_ids[1]].push_back({"incoming", text, "delivered"});
        break;
    }
    if (!view_.peers && request.step != Step::Import)
      next.peers.reset();
    return next;
  }

  // Every view that a kill during the request may leave: before, after, and
  // each state its writes pass through on the way.
  std::vector<StoreView> allowed_during(const Request& request) const {
    std::vector<StoreView> views{view_, after(request)};
    if (request.step == Step::Send) {
      StoreView interrupted = view_;
      interrupted.chat[identity_.peer_ids[0]].push_back({"outgoing", request.text, "failed"});
      views.push_back(interrupted);
    }
    if (request.step == Step::Poll) {
      const std::vector<std::string> fresh = fresh_incoming(request);
      for (std::size_t recorded = 1; recorded < fresh.size(); ++recorded) {
        StoreView part = view_;
        for (std::size_t i = 0; i < recorded; ++i)
          part.chat[identity_.peer_ids[1]].push_back({"incoming", fresh[i], "delivered"});
        views.push_back(part);
      }
    }
    return views;
  }

  // What a poll records: the texts (here also the ids) that the stores do
  // not hold yet. A poll killed before its acknowledgement leaves the rest.
  std::vector<std::string> fresh_incoming(const Request& request) const {
    std::vector<std::string> fresh;
    auto found = view_.chat.find(identity_.peer_ids[1]);
    for (const std::string& text : request.incoming) {
      bool held = found != view_.chat.end() &&
                  std::any_of(found->second.begin(), found->second.end(),
                              [&](const Message& m) { return m[0] == "incoming" && m[1] == text; });
      if (!held)
        fresh.push_back(text);
    }
    return fresh;
  }

  void done(const Request& request) { view_ = after(request); }

 private:
  const Identity& identity_;
  StoreView view_;
};

// Whether a file is one of the staging files of a store, "peers.json" or
// "chat-messages.json".
bool stages(const std::string& store, std::string_view file_name) {
  return staging_names_for(store, AtomicWriteOptions::Permissions::Private).match(file_name);
}

// One event of the data folder that ends a run, and which of its kind it is:
// an event of the store, or of one of its staging files.
struct KillPoint {
  std::string store;
  bool staged;
  std::uint32_t event;
  int ordinal;

  bool is_on(std::string_view file_name) const {
    return staged ? stages(store, file_name) : file_name == store;
  }
};

bool has_unnamed_files(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  return fd >= 0;
}

std::vector<KillPoint> kill_points(bool unnamed_files) {
  // Writes of one run: the first import, then per cycle an unpair, an import
  // and a verify for peers.json; a send's two and a poll's one for the chats.
  // Where the folder has unnamed files, each file is written before it has a
  // name, so it is seen only once it is whole.
  struct Writes {
    std::string store;
    int all;
  };
  const Writes stores[] = {{"peers.json", 1 + 3 * kCyclesPerRun},
                           {"chat-messages.json", 3 * kCyclesPerRun}};
  std::vector<KillPoint> points;
  for (const Writes& store : stores)
    for (int ordinal = 1; ordinal <= store.all; ++ordinal) {
      points.push_back({store.store, true, IN_CREATE, ordinal});
      if (!unnamed_files) {
        points.push_back({store.store, true, IN_MODIFY, ordinal});
        points.push_back({store.store, true, IN_CLOSE_WRITE, ordinal});
      }
      points.push_back({store.store, false, IN_MOVED_TO, ordinal});
    }
  return points;
}

// Watches the data folder and tells when the kill point has come.
class FolderWatch {
 public:
  FolderWatch(const fs::path& dir, std::optional<KillPoint> point)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), point_(std::move(point)) {
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FolderWatch() { ::close(fd_); }
  int fd() const { return fd_; }

  // Reads the events that are there; true once the kill point is among them.
  bool reached() {
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (point_ && event->len > 0 && (event->mask & point_->event) &&
            point_->is_on(event->name) && ++seen_ == point_->ordinal)
          return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  std::optional<KillPoint> point_;
  int seen_ = 0;
};

class CrashConsistency : public ::testing::Test {
 protected:
  // Runs the workload on a new runner until the kill point, or to its end
  // when there is none. True when the runner was killed.
  bool run(int number, std::optional<KillPoint> point) {
    std::vector<std::string> args{"--keychain",      "memory",
                                  "--data-dir",      data.path().string(),
                                  "--relay-host",    "127.0.0.1",
                                  "--relay-port",    std::to_string(relay.port()),
                                  "--relay-key-hex", relay.settings().static_pk_hex};
    FolderWatch watch(data.path(), point);
    RunnerProcess runner(kRunner, args, (scratch.path() / "stderr.txt").string());
    std::vector<Request> requests = workload(number);
    std::size_t next = 0;
    auto send_next = [&] {
      if (next == requests.size())
        return runner.close_stdin();
      prepare(number, requests[next]);
      runner.send(requests[next].line);
    };
    send_next();
    const auto deadline = RunnerProcess::Clock::now() + std::chrono::seconds(60);
    for (;;) {
      pollfd ready[] = {{watch.fd(), POLLIN, 0}, {runner.output_fd(), POLLIN, 0}};
      if (RunnerProcess::Clock::now() > deadline) {
        ADD_FAILURE() << "run " << number << " did not end";
        return false;
      }
      ::poll(ready, 2, 1000);
      if (watch.reached()) {
        runner.kill_now();
        EXPECT_EQ(runner.wait(), -1);
        check_after_kill(requests, next);
        return true;
      }
      if (ready[1].revents == 0)
        continue;
      if (!runner.read_output())
        break;
      while (auto line = runner.buffered_line()) {
        if (line->rfind("{\"event\":", 0) == 0)
          continue;
        answered(requests[next], json::parse(*line));
        ++next;
        send_next();
      }
    }
    EXPECT_EQ(runner.wait(), 0) << read_file(scratch.path() / "stderr.txt");
    EXPECT_EQ(next, requests.size()) << read_file(scratch.path() / "stderr.txt");
    EXPECT_EQ(read_stores(data.path()), model.expected());
    return false;
  }

  std::vector<Request> workload(int number) const {
    const std::string import_line =
        json{{"cmd", "import_identity_backup"},
             {"args", {{"envelopeJson", identity.backup}, {"passphrase", kPhrase}}}}
            .dump();
    const json third{{"peerId", identity.peer_ids[2]}};
    std::vector<Request> requests{{Step::Import, import_line, {}, {}}};
    for (int cycle = 0; cycle < kCyclesPerRun; ++cycle) {
      std::string text = "out-" + std::to_string(number) + "-" + std::to_string(cycle);
      requests.push_back(
          {Step::Send,
           json{{"cmd", "chat_send"}, {"args", {{"peerId", identity.peer_ids[0]}, {"text", text}}}}
               .dump(),
           text,
           {}});
      requests.push_back({Step::Poll, R"({"cmd":"chat_fetch_relay_messages"})", {}, {}});
      requests.push_back(
          {Step::Unpair, json{{"cmd", "pairing_unpair"}, {"args", third}}.dump(), {}, {}});
      requests.push_back({Step::Import, import_line, {}, {}});
      requests.push_back(
          {Step::Verify, json{{"cmd", "pairing_verify_peer"}, {"args", third}}.dump(), {}, {}});
    }
    return requests;
  }

  // A poll finds one new message from the second peer, and whatever an
  // interrupted poll left unacknowledged.
  void prepare(int number, Request& request) {
    if (request.step != Step::Poll)
      return;
    std::string text = "in-" + std::to_string(number) + "-" + std::to_string(++polls_);
    put_envelope(relay, identity.own_id, identity.peer_ids[1],
                 encode_relay_chat_payload({text, text, 1'700'000'000'000}));
    for (const std::string& envelope : mailbox_texts(relay, identity.own_id))
      request.incoming.push_back(json::parse(envelope)["text"].get<std::string>());
  }

  void answered(const Request& request, const json& answer) {
    const bool may_fail = request.step == Step::Unpair || request.step == Step::Verify;
    EXPECT_TRUE(may_fail || answer["ok"] == true) << request.line << "\n  " << answer;
    if (request.step == Step::Poll) {
      EXPECT_EQ(answer["value"], model.fresh_incoming(request).size()) << answer;
    }
    model.done(request);
  }

  // The stores hold a state from before or after the request under way, and
  // the model goes on from what the next start will read.
  void check_after_kill(const std::vector<Request>& requests, std::size_t under_way) {
    StoreView found = read_stores(data.path());
    std::vector<StoreView> allowed{model.expected()};
    if (under_way < requests.size())
      allowed = model.allowed_during(requests[under_way]);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), found), allowed.end())
        << "killed during request " << under_way;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      struct stat info {};
      if ((stages("peers.json", name) || stages("chat-messages.json", name)) &&
          ::lstat(entry.path().c_str(), &info) == 0) {
        ++temporaries_left;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
      }
    }
    model.start_from(std::move(found));
  }

  KeyPair relay_key = generate_keypair();
  test::LoopbackRelay relay{relay_key};
  Identity identity = make_identity();
  ScratchFolder data;
  ScratchFolder scratch;
  Model model{identity};
  int temporaries_left = 0;

 private:
  int polls_ = 0;
};

TEST_F(CrashConsistency, EveryKillLeavesReadablePrivateStoresOfOneSide) {
  const std::vector<KillPoint> points = kill_points(has_unnamed_files(data.path()));
  int killed = 0;
  for (std::size_t i = 0; i < points.size() && !HasFailure(); ++i)
    killed += run(static_cast<int>(i), points[i]) ? 1 : 0;
  // Every point is reached within one run's writes.
  EXPECT_EQ(killed, static_cast<int>(points.size()));
  // A run to the end after all the kills: everything done, nothing left over.
  EXPECT_FALSE(run(static_cast<int>(points.size()), std::nullopt));
  for (const auto& entry : fs::directory_iterator(data.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  RecordProperty("kill_points", killed);
  RecordProperty("temporary_files_left_by_a_kill", temporaries_left);
  std::printf("%d kill points, %d of them left a temporary file\n", killed, temporaries_left);
}

}  // namespace
}  // namespace uvo::testing
