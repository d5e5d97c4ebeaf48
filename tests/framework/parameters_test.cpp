// The tree, its memory, and reading and writing values.
#include <gmock/gmock.h>

#include <vector>

#include "tests/framework/small_tree.h"

namespace talvo::test {
namespace {

using ::testing::ElementsAre;

// Bit 0 of a handle stands for the root. Each level above it holds the child's position counted
// from one, in just enough bits that zero can still mean that the path ends there.
TEST(Tree, HandlesSpellThePath) {
  small_tree tree;
  zr_instance* zr = tree.zr();
  // Four children take three bits and two take two.
  const zr_handle bus = 1 | 2 << 1;
  // b is the first child of bus, whose field starts at bit 4: 5 + 16 = 21.
  const zr_handle node = bus | 1 << 4;
  // The list is the third of kProbeEntries, so reordering that table changes this number: 21 + 192
  // = 213.
  const zr_handle list = node | 3 << 6;
  EXPECT_EQ(tree.handle("bus/b/list"), list);
  EXPECT_EQ(zr_child(zr, bus, 0), node);
  EXPECT_EQ(zr_parent(zr, list), node);
  // Bits above the last level of the path are ignored.
  EXPECT_EQ(zr_get_id(zr, list | 0xFFFF0000), "list");
  EXPECT_EQ(zr_get_kind(zr, bus), ZR_KIND_BUS);
  EXPECT_EQ(zr_get_count(zr, list), 4u);
  EXPECT_LT(zr_get_flags(zr, tree.handle("a/gain")), 0);

  // The search covers direct children only, and b lies one level down, under bus.
  EXPECT_EQ(zr_find(zr, kRootHandle, "b"), 0u);
  // The results are joined with OR, so a single nonzero handle among the three fails the check.
  EXPECT_EQ(zr_child(zr, bus, -1) | zr_child(zr, bus, 2) | zr_parent(zr, kRootHandle), 0u);
  // In turn: no handle, one without the root's bit, the fifth of four children, and the third of
  // two.
  for (const zr_handle invalid : {0u, bus - 1, 1u | 5 << 1, bus | 3 << 4}) {
    EXPECT_EQ(zr_get_kind(zr, invalid), ZR_KIND_NONE) << invalid;
    EXPECT_EQ(zr_parent(zr, invalid), 0u);
    EXPECT_EQ(zr_set_flags(zr, invalid, 0, 0), ZR_ERR_HANDLE);
  }
}

TEST(Memory, FollowsConfigurationAndUse) {
  small_tree tree;
  const auto needs = [&](const char* path) {
    zr_mem_block memory;
    EXPECT_EQ(zr_needs(tree.zr(), *path ? tree.handle(path) : kRootHandle, &memory), ZR_OK);
    return memory.size;
  };
  const uint64_t node = needs("c");
  const uint64_t whole = needs("");
  EXPECT_EQ(zr_set(tree.zr(), tree.handle("a/size"), 0, 3), 3);
  // The block counted as empty until now, so the whole 3 * 1024 bytes come on top.
  EXPECT_EQ(needs(""), whole + 3 * 1024);
  zr_set_flags(tree.zr(), tree.handle("a"), 0, ZR_USE);  // locked
  zr_set_flags(tree.zr(), tree.handle("c"), 0, ZR_USE);
  // Only c is droppable, so only its memory goes. Padding between states can shift the sum by up
  // to one alignment step.
  EXPECT_NEAR(needs(""), whole + 3 * 1024 - node, kStateAlignment);

  tree.start();
  // The memory is laid out by now, so the configuration no longer takes a write, and the block
  // keeps its 3 * 1024 bytes, counted here as 768 elements of four bytes.
  EXPECT_EQ(zr_set(tree.zr(), tree.handle("a/size"), 0, 1), 0);
  EXPECT_EQ(zr_get_count(tree.zr(), tree.handle("a/mem")), 3 * 256u);
  const auto address = [&](const char* path) {
    return reinterpret_cast<uintptr_t>(zr_get_state(tree.zr(), tree.handle(path)));
  };
  // States lie in tree order, with a node's block between its own state and the next node's.
  EXPECT_GE(address("a/mem"), address("a") + sizeof(probe_state));
  EXPECT_GE(address("bus"), address("a/mem") + 3 * 1024);
  EXPECT_EQ(address("bus/b") % kStateAlignment, 0u);
  EXPECT_EQ(address("c/gain"), 0u);
  tree.process();
  zr_close(tree.zr());
  // The dropped c takes part in neither processing nor closing.
  EXPECT_EQ(the_script.take_log(), "a.process b.process a.close b.close");
}

TEST(Memory, RefusesTooLittle) {
  small_tree tree;
  EXPECT_EQ(zr_open(tree.zr(), zr_sizeof(kSmallTree) - 1, kSmallTree), ZR_ERR_MEMORY);
  std::vector<std::byte> block(64);
  zr_mem_block memory{.size = block.size(), .block = block.data()};
  // A failed zr_init leaves the instance without state, which is why processing is refused next.
  EXPECT_EQ(zr_init(tree.zr(), &memory, nullptr, nullptr), ZR_ERR_MEMORY);
  EXPECT_EQ(tree.process(), ZR_ERR_STATE);
}

// A result of 0 can mean a stored zero or a refused write, so each case also gives the value read
// back. The wrap parameter has its minimum above its maximum and is not clamped: 40000 goes into
// 16 bits as 40000 - 65536 = -25536.
TEST(Parameters, SingleWritesReturnWhatWasStored) {
  const struct {
    const char* path;
    uint32_t index;
    int32_t value, result, afterwards;
  } kCases[] = {
      {"a/gain", 0, 100, 0, 0},
      {"a/gain", 0, -3000, -2080, -2080},
      {"a/list", 3, 7, 7, 7},
      {"a/list", 4, 7, 0, 0},
      {"a/list", 0xFFFFFFFF, 7, 0, 0},
      {"a/wrap", 0, 40000, -25536, -25536},
      {"a/wide", 0, 70000, 70000, 70000},
      {"a/out", 0, 1, 0, 0},
      {"a/ver", 1, 5, 0, 1},
      {"a/raw", 0, 1, 0, 0},
      {"a/sqr", 3, 1, 0, 9},
      {"a", 0, 1, 0, 0},
  };
  small_tree tree;
  EXPECT_EQ(zr_set(tree.zr(), tree.handle("a/gain"), 0, -1), 0);  // no storage yet
  tree.start();
  for (const auto& [path, index, value, result, afterwards] : kCases) {
    EXPECT_EQ(zr_set(tree.zr(), tree.handle(path), index, value), result) << path;
    EXPECT_EQ(zr_get(tree.zr(), tree.handle(path), index), afterwards) << path;
  }
  // The internal write gets past the read-only flag that stopped zr_set in the table.
  EXPECT_EQ(zr_set_internal(tree.zr(), tree.handle("a/out"), 0, 4), 4);
}

// The starts are chosen to defeat a careless range check: 0xFFFFFFFF + 2 wraps around to 1, and
// 0x80000000 is negative as a signed number.
TEST(Parameters, RefusedBulkWritesChangeAndMarkNothing) {
  const struct {
    const char* path;
    uint32_t start, count;
    int32_t type;
    zr_status result;
  } kCases[] = {
      {"a/list", 1, 4, ZR_DATATYPE_SHORT, ZR_ERR_RANGE},
      {"a/list", 0xFFFFFFFF, 2, ZR_DATATYPE_SHORT, ZR_ERR_RANGE},
      {"a/list", 0x80000000, 1, ZR_DATATYPE_SHORT, ZR_ERR_RANGE},
      {"a/list", 0, 1, ZR_DATATYPE_OPAQUE32, ZR_ERR_DATATYPE},
      {"a/raw", 0, 1, ZR_DATATYPE_INT, ZR_ERR_DATATYPE},
      {"a", 0, 1, ZR_DATATYPE_INT, ZR_ERR_DATATYPE},
      {"a/none", 0, 1, ZR_DATATYPE_INT, ZR_ERR_HANDLE},
  };
  small_tree tree;
  tree.start();
  int32_t values[4] = {1, 1, 1, 1};
  for (const auto& [path, start, count, type, result] : kCases) {
    EXPECT_EQ(zr_set_bulk(tree.zr(), tree.handle(path), start, count, type, values), result) << path;
    EXPECT_EQ(zr_get_bulk(tree.zr(), tree.handle(path), start, count, type, values), result) << path;
  }
  EXPECT_EQ(zr_set_bulk(tree.zr(), tree.handle("a/out"), 0, 1, ZR_DATATYPE_INT, values), ZR_ERR_READONLY);
  // The refused writes offered ones, so the initial twos show that not even the part within range
  // was stored.
  EXPECT_THAT(tree.get_all("a/list"), ElementsAre(2, 2, 2, 2));
  EXPECT_FALSE(zr_get_flags(tree.zr(), kRootHandle) & ZR_DIRTY);
}

TEST(Parameters, BulkAccessConvertsAndClamps) {
  small_tree tree;
  tree.start();
  const int8_t narrow[] = {-100, 3};
  EXPECT_EQ(zr_set_bulk(tree.zr(), tree.handle("a/list"), 1, 2, ZR_DATATYPE_CHAR, narrow), ZR_OK);
  int32_t wide[4];
  EXPECT_EQ(zr_get_bulk(tree.zr(), tree.handle("a/list"), 0, 4, ZR_DATATYPE_INT, wide), ZR_OK);
  // -100 is clamped to the list's minimum of -9, and the elements on either side of the written
  // two keep their initial 2.
  EXPECT_THAT(wide, ElementsAre(2, -9, 3, 2));
  EXPECT_EQ(zr_get_bulk(tree.zr(), tree.handle("a/sqr"), 1, 4, ZR_DATATYPE_INT, wide), ZR_OK);
  EXPECT_THAT(wide, ElementsAre(1, 4, 9, 16));
}

TEST(Parameters, ALentArrayBecomesTheStorage) {
  small_tree tree;
  // Only lent carries ZR_PTR_OK, so the request has no effect on the list, which goes on copying.
  for (const char* path : {"a/lent", "a/list"}) zr_set_flags(tree.zr(), tree.handle(path), ZR_COPY_PTR, 0);
  tree.start();
  zr_set_flags(tree.zr(), tree.handle("c/lent"), ZR_COPY_PTR, 0);  // too late
  zr_fixed values[] = {20, 4};
  // a/lent must come last. The first two writes copy and leave the caller's 20 alone; the third
  // adopts the array, and clamping to the maximum of 9 then happens in the caller's memory.
  for (const char* path : {"a/list", "c/lent", "a/lent"}) {
    EXPECT_EQ(values[0], 20);
    tree.set(path, values);
  }
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(zr_get_state(tree.zr(), tree.handle("a/lent")), values);
}

TEST(Parameters, ResetsGoByClass) {
  small_tree tree;
  tree.start();
  tree.set("a/gain", -1);
  tree.set("a/list", 7);
  // The gain has no class flag and falls under class 1, while the list is marked kResetClass2 and
  // keeps its 7.
  zr_default_reset(tree.zr(), tree.handle("a"), nullptr, kResetModeClass1);
  EXPECT_EQ(tree.get("a/gain"), -5);
  EXPECT_EQ(tree.get("a/list"), 7);
  // The descriptor made this parameter read-only, and clearing the flag at run time does not
  // stick.
  zr_set_flags(tree.zr(), tree.handle("a/out"), 0, ZR_READONLY);
  EXPECT_TRUE(zr_get_flags(tree.zr(), tree.handle("a/out")) & ZR_READONLY);
}

}  // namespace
}  // namespace talvo::test
