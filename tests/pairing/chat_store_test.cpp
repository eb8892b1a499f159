/*
 * Tests the chat store file and its in-memory operations. Fixtures must load and save back byte
 * for byte, and broken fixtures must fail with set reader texts. Appends cap each conversation at
 * its last 500 messages, even one read in over the limit. Lookups by peer id and holds_incoming
 * match exactly, and clone_conversation gives an independent copy. Save is driven through
 * FileSyscalls with injected errno failures to fix its error prefixes and its behaviour when
 * setting the file mode fails.
 */
#include "pairing/chat_store.h"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/store_test_support.h"

namespace uvo {
namespace {

using test::fixture;
using test::read_file;
using test::ScratchFolder;
using ::testing::StartsWith;

// Id "m<n>" and timestamp n let the trimming tests tell which messages survived.
ChatMessage message(std::uint64_t n) {
  return {"m" + std::to_string(n), "incoming", "text", n, "delivered"};
}

// A failed load is recorded, and an empty store is returned so the loop goes on; its saved bytes
// then fail the comparison too.
ChatStore load_fixture(const std::string& name) {
  auto store = read_chat_store(fixture(name));
  EXPECT_TRUE(store) << name << ": " << store.error();
  return store ? std::move(*store) : ChatStore{};
}

// Saving into a fresh folder must reproduce each fixture exactly, including the empty one, which
// pins the output layout.
TEST(ChatStoreFile, LoadThenSaveGivesTheSameBytes) {
  for (const char* name : {"chat-two.json", "chat-empty.json"}) {
    ScratchFolder folder;
    ASSERT_TRUE(load_fixture(name).save(folder / "chat-messages.json"));
    EXPECT_EQ(read_file(folder / "chat-messages.json"), fixture(name)) << name;
  }
}

// The second message has timestamp 18446744073709551615 (UINT64_MAX) and text with quotes, a
// newline and non-ASCII, covering the full 64-bit range and JSON escapes.
TEST(ChatStoreFile, ReadsEveryField) {
  ChatStore store = load_fixture("chat-two.json");
  const Conversation* messages =
      store.conversation("5dfedd3b6bd47f6fa28ee15d969d5bb0ea53774d488bdaf9df1c6e0124b3ef22");
  ASSERT_NE(messages, nullptr);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[1], (ChatMessage{"peer-given-id-ü", "incoming", "grüße 👋 \"hi\"\n",
                                         18446744073709551615u, "delivered"}));
}

// The fixture repeats one peer key. After a load and a save, only the later message list remains,
// as the `.saved` fixture holds.
TEST(ChatStoreFile, PeerGivenTwiceKeepsTheLaterListOnly) {
  ScratchFolder folder;
  ASSERT_TRUE(load_fixture("chat-same-peer-twice.json").save(folder / "chat-messages.json"));
  EXPECT_EQ(read_file(folder / "chat-messages.json"), fixture("chat-same-peer-twice.saved.json"));
}

TEST(ChatStoreFile, BrokenFilesFailWithTheReadersText) {
  const std::pair<std::string, std::string> cases[] = {
      {"chat-broken-timestamp-string.json",
       "invalid type: a string, expected a non-negative integer at line 1, column 116"},
      {"chat-broken-timestamp-negative.json", "invalid value: a negative integer"},
      {"chat-broken-missing-status.json", "missing field `status`"},
      {"chat-broken-duplicate-text.json", "duplicate field `text`"},
      {"chat-broken-duplicate-schema.json", "duplicate field `schema`"},
      {"chat-broken-missing-conversations.json", "missing field `conversations`"},
      {"chat-broken-trailing.json", "parse error at line 2, column 1"},
  };
  for (const auto& [name, error] : cases) {
    auto store = read_chat_store(fixture(name));
    ASSERT_FALSE(store) << name;
    EXPECT_THAT(store.error(), StartsWith(error)) << name;
  }
}

// 501 appends to one peer drop only m1, leaving m2..m501.
TEST(ChatStoreAppend, KeepsTheLast500) {
  ChatStore store = ChatStore::empty();
  for (std::uint64_t n = 1; n <= 501; ++n)
    store.append("peer", message(n));
  const Conversation* messages = store.conversation("peer");
  ASSERT_EQ(messages->size(), 500u);
  EXPECT_EQ(messages->front().id, "m2");
  EXPECT_EQ(messages->back().id, "m501");
}

// Filling the map entry directly bypasses the cap. Appending m601 makes 601 messages, and trimming
// to the last 500 starts at 601 - 500 + 1 = m102.
TEST(ChatStoreAppend, AConversationReadOverTheLimitIsTrimmedByTheNextAppend) {
  ChatStore store = ChatStore::empty();
  Conversation& read = store.conversations["peer"];
  for (std::uint64_t n = 1; n <= 600; ++n)
    read.push_back(message(n));
  store.append("peer", message(601));
  const Conversation* messages = store.conversation("peer");
  ASSERT_EQ(messages->size(), 500u);
  EXPECT_EQ(messages->front().id, "m102");
  EXPECT_EQ(messages->back().id, "m601");
}

// Lookup is case-sensitive, and a missing peer gives nullptr rather than a new empty conversation.
TEST(ChatStoreConversation, KeysMatchExactly) {
  ChatStore store = ChatStore::empty();
  EXPECT_EQ(store.conversation("ab"), nullptr);
  store.append("ab", message(1));
  ASSERT_NE(store.conversation("ab"), nullptr);
  EXPECT_EQ(store.conversation("ab")->size(), 1u);
  EXPECT_EQ(store.conversation("AB"), nullptr);
}

// The result is true only when the id belongs to an "incoming" message in that same peer's
// conversation. An outgoing id, another peer's id, a different letter case and an empty id all
// give false.
TEST(ChatStoreConversation, HoldsIncomingLooksAtThatPeersIncomingIdsOnly) {
  ChatStore store = ChatStore::empty();
  store.append("ab", {"in", "incoming", "t", 1, "read"});
  store.append("ab", {"out", "outgoing", "t", 2, "sent"});
  store.append("cd", {"other", "incoming", "t", 3, "delivered"});
  const struct {
    const char* peer_id;
    const char* message_id;
    bool held;
  } cases[] = {
      {"ab", "in", true},  {"cd", "other", true}, {"ab", "out", false}, {"ab", "other", false},
      {"AB", "in", false}, {"ab", "IN", false},   {"ef", "in", false},  {"ab", "", false},
  };
  for (const auto& c : cases) {
    const Conversation* messages = store.conversation(c.peer_id);
    // The null check comes first because conversation() returns nullptr for unknown peers such as
    // "AB" and "ef".
    EXPECT_EQ(messages != nullptr && holds_incoming(*messages, c.message_id), c.held)
        << c.peer_id << " " << c.message_id;
  }
}

// After the store gains a message and its first message's status changes, the copy still holds
// just message(1) unchanged.
TEST(ChatStoreConversation, CloneIsIndependent) {
  ChatStore store = ChatStore::empty();
  store.append("ab", message(1));
  Conversation copy = clone_conversation(*store.conversation("ab"));
  store.append("ab", message(2));
  store.conversations["ab"][0].status = "read";
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0], message(1));
}

TEST(ChatStoreSave, PermissionFailureStillReplacesTheFile) {
  ScratchFolder folder;
  const auto path = folder / "chat-messages.json";
  test::write_file(path, "old");
  FileSyscalls syscalls = real_file_syscalls();
  // set_mode always fails with EPERM, yet save succeeds and the file gets the new content, so a
  // failed mode change does not fail the save.
  syscalls.set_mode = [](int, unsigned) {
    errno = EPERM;
    return -1;
  };
  ASSERT_TRUE(load_fixture("chat-two.json").save(path, syscalls));
  EXPECT_EQ(read_file(path), fixture("chat-two.json"));
}

TEST(ChatStoreSave, WritesAnySchemaAndReportsFaultsAsText) {
  ScratchFolder folder;
  ChatStore store = ChatStore::empty();
  store.schema = "uvo-chat-v1";
  ASSERT_TRUE(store.save(folder / "chat-messages.json"));
  // An empty store saves as two-space-indented JSON with an empty conversations object and no
  // trailing newline.
  EXPECT_EQ(read_file(folder / "chat-messages.json"),
            "{\n  \"schema\": \"uvo-chat-v1\",\n  \"conversations\": {}\n}");

  FileSyscalls full_disk = real_file_syscalls();
  // On a failed write, the error is "write: " followed by the system's errno text. The file saved
  // just before still holds "uvo-chat-v1", so the existing file is left in place.
  full_disk.write = [](int, const char*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  auto full = ChatStore::empty().save(folder / "chat-messages.json", full_disk);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "write: No space left on device");
  EXPECT_THAT(read_file(folder / "chat-messages.json"), testing::HasSubstr("uvo-chat-v1"));

  // The path runs through a regular file, so creating its folder fails and the error starts with
  // "mkdir: ".
  auto no_folder = store.save(folder / "chat-messages.json" / "x.json");
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error(), StartsWith("mkdir: "));

  // The target name is a non-empty directory, so the final rename fails and is reported with
  // "rename: ".
  std::filesystem::create_directories(folder / "taken.json" / "inside");
  auto renamed = store.save(folder / "taken.json");
  ASSERT_FALSE(renamed);
  EXPECT_THAT(renamed.error(), StartsWith("rename: "));

  // The byte 0xC3 alone is an incomplete UTF-8 sequence, so encoding the store fails with the
  // "chat store encode: " prefix.
  store.append("p", {"m", "outgoing", "\xc3", 1, "sent"});
  auto encoded = store.save(folder / "other.json");
  ASSERT_FALSE(encoded);
  EXPECT_THAT(encoded.error(), StartsWith("chat store encode: "));
}

}  // namespace
}  // namespace uvo
