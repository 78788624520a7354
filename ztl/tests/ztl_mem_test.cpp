/*
 * Exercises the ztl allocation layer: the debug calls that count bytes and keep a record per
 * block, and the interface that can swap the allocator underneath. Usage, highwater mark and
 * record list are global and outlive a test. The fixture therefore zeroes both counters first, and
 * the tests free what they recorded, so that the list is empty again for the next one.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "qvtest/failing_alloc.h"
#include "ztl/ztl.h"

namespace {

class ZtlMemDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    ztl_mem_reset_usage();
    ztl_mem_reset_highwater();
  }
};

TEST_F(ZtlMemDebug, CountsAndRecordsBlocks) {
  void* a = ztl_mem_debug_malloc(100, "a.c", 10);
  void* b = ztl_mem_debug_malloc(50, "b.c", 20);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(150ul, ztl_mem_get_usage());
  EXPECT_EQ(150ul, ztl_mem_get_highwater());

  testing::internal::CaptureStdout();
  ztl_mem_dump();
  std::string out = testing::internal::GetCapturedStdout();
  char expected[256];
  // Built at run time because the block addresses differ from run to run.
  snprintf(expected, sizeof(expected),
           "memory usage: 150 (150 highwater)\n"
           "     0:      100 %12p a.c:10\n"
           "     1:       50 %12p b.c:20\n",
           a, b);
  EXPECT_EQ(expected, out);

  ztl_mem_debug_free(a);
  // Freeing 100 of the 150 bytes lowers the usage to 50, while the highwater mark keeps its peak.
  EXPECT_EQ(50ul, ztl_mem_get_usage());
  EXPECT_EQ(150ul, ztl_mem_get_highwater());
  ztl_mem_debug_free(b);
  EXPECT_EQ(0ul, ztl_mem_get_usage());
  EXPECT_EQ(nullptr, ztl_mem_debug_list);
}

// The debug forms of calloc and realloc are the plain ones: zeroed and
// kept contents, nothing counted or recorded.
TEST_F(ZtlMemDebug, CallocAndReallocAreNotCounted) {
  auto* p = static_cast<unsigned char*>(ztl_mem_debug_calloc(4, 8));
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(0, p[i]);
  }
  p[0] = 0x5A;
  // Growing from 32 to 4096 bytes may move the block, so the old pointer must be replaced.
  p = static_cast<unsigned char*>(ztl_mem_debug_realloc(p, 4096));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0x5A, p[0]);
  EXPECT_EQ(0ul, ztl_mem_get_usage());
  EXPECT_EQ(nullptr, ztl_mem_debug_list);
  ztl_mem_free(p);
}

TEST_F(ZtlMemDebug, UnknownBlocks) {
  // With no record at all the block is reported and left alone.
  void* stray = ztl_mem_malloc(8);
  testing::internal::CaptureStdout();
  ztl_mem_debug_free(stray);
  EXPECT_EQ("error: ztl_mem_debug_list is empty but shoulw not be!\n",
            testing::internal::GetCapturedStdout());
  ztl_mem_free(stray);

  // With records, an unknown block is reported and released anyway.
  void* tracked = ztl_mem_debug_malloc(4, "t.c", 1);
  void* other = ztl_mem_malloc(8);
  testing::internal::CaptureStdout();
  ztl_mem_debug_free(other);
  EXPECT_EQ("error: can't find memory block in ztl_mem_debug_list!\n",
            testing::internal::GetCapturedStdout());
  // `other` gets no free of its own: the debug free released it already.
  ztl_mem_debug_free(tracked);
}

TEST(ZtlMem, InterfaceSelection) {
  EXPECT_EQ(1, ztl_mem_set_interface(nullptr));
  {
    FailingAlloc alloc(1);
    void* first = ztl_mem_malloc(4);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, ztl_mem_calloc(1, 4));
    EXPECT_EQ(nullptr, ztl_object_new());
    ztl_mem_free(first);
    // Refused requests count too: one malloc served, then the calloc and the object refused, makes
    // 3.
    EXPECT_EQ(3, FailingAlloc::count());
  }
  // Allocation works again once FailingAlloc has gone out of scope.
  void* ok = ztl_mem_realloc(nullptr, 16);
  EXPECT_NE(nullptr, ok);
  ztl_mem_free(ok);
}

}  // namespace
