/*
 * Covers the three sequence kinds, list, stack and fifo, which store typed elements reached by
 * index from the head. Lists grow at either end or in between, stacks push and pop at the head,
 * and fifos push at the head and pop at the tail, so a fifo's oldest element has the highest
 * index. The tests check order, type conversion, who owns an element after a get, peek or pop, and
 * what remains after a failure. The last ones run the same sharing and deep-copy steps over all
 * three kinds through the generic object operations.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qvtest/failing_alloc.h"
#include "ztl/ztl.h"

namespace {

// Reads the list by index as text. The buffer is emptied for each element, so a failed read shows
// up as an empty string and not as the previous text.
std::vector<std::string> texts(ztl_object* list) {
  std::vector<std::string> out;
  uint32_t size = 0;
  ztl_list_size(list, &size);
  for (uint32_t i = 0; i < size; ++i) {
    char buf[32] = "";
    ztl_list_get_string(list, static_cast<int32_t>(i), buf, sizeof(buf));
    out.push_back(buf);
  }
  return out;
}

TEST(ZtlList, InsertAppendAndIndexWalk) {
  ztl_object* list = ztl_list_new();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(0, ztl_list_append_string(list, "a"));
  ASSERT_EQ(0, ztl_list_append_string(list, "b"));
  ASSERT_EQ(0, ztl_list_append_string(list, "c"));
  // The new element takes index 1 and pushes the old one back: a, b, c becomes a, x, b, c.
  ASSERT_EQ(0, ztl_list_insert_string(list, 1, "x"));
  EXPECT_EQ((std::vector<std::string>{"a", "x", "b", "c"}), texts(list));
  // An insert index past the end appends, here with 10 on a list of four; a negative one, as in
  // the next insert, goes to the head.
  ASSERT_EQ(0, ztl_list_insert_string(list, 10, "y"));
  EXPECT_EQ((std::vector<std::string>{"a", "x", "b", "c", "y"}), texts(list));
  ASSERT_EQ(0, ztl_list_insert_string(list, -3, "first"));

  char buf[16];
  EXPECT_EQ(0, ztl_list_get_string(list, -1, buf, sizeof(buf)));
  EXPECT_STREQ("first", buf);
  // Reading is stricter than inserting at the far end: with six elements the last index is 5, so 6
  // fails. A negative index still reads the head.
  EXPECT_EQ(1, ztl_list_get_string(list, 6, buf, sizeof(buf)));

  EXPECT_EQ(0, ztl_list_remove(list, 0));
  // After "first" is gone, index 4 is "y", the last element. The same index then fails, as only
  // four elements are left.
  EXPECT_EQ(0, ztl_list_remove(list, 4));
  EXPECT_EQ(1, ztl_list_remove(list, 4));
  EXPECT_EQ((std::vector<std::string>{"a", "x", "b", "c"}), texts(list));

  uint32_t type = 0;
  EXPECT_EQ(0, ztl_list_node_at(list, 3, &type));
  EXPECT_EQ(static_cast<uint32_t>(ZTL_TYPE_STRING), type);
  EXPECT_EQ(1, ztl_list_node_at(list, 4, &type));
  ztl_object* element = nullptr;
  // Despite its name this call adds nothing: it hands out the element already at index 1, and the
  // size below is still 4.
  EXPECT_EQ(0, ztl_list_add_object(list, 1, &element));
  const char* text = nullptr;
  EXPECT_EQ(0, ztl_string_get(element, &text));
  EXPECT_STREQ("x", text);
  uint32_t size = 0;
  ztl_list_size(list, &size);
  EXPECT_EQ(4u, size);
  EXPECT_EQ(1, ztl_list_add_object(list, 9, &element));
  ztl_list_destroy(list);
}

TEST(ZtlList, TypedForms) {
  ztl_object* list = ztl_list_new();
  int target = 0;
  ztl_object* obj = ztl_fraction_new(1, 4);
  ASSERT_EQ(0, ztl_list_append_int(list, -7));
  ASSERT_EQ(0, ztl_list_append_bool(list, 1));
  ASSERT_EQ(0, ztl_list_append_double(list, 0.25));
  ASSERT_EQ(0, ztl_list_append_voidptr(list, &target));
  ASSERT_EQ(0, ztl_list_append_object(list, obj));
  // Each insert at 0 lands in front of the one before, so these five end up in reverse order ahead
  // of the five appended ones. The appended -7 therefore moves from index 0 to index 5.
  ASSERT_EQ(0, ztl_list_insert_int(list, 0, 100));
  ASSERT_EQ(0, ztl_list_insert_bool(list, 0, 0));
  ASSERT_EQ(0, ztl_list_insert_double(list, 0, 9.5));
  ASSERT_EQ(0, ztl_list_insert_voidptr(list, 0, nullptr));
  ASSERT_EQ(0, ztl_list_insert_object(list, 0, obj));
  ztl_object_destroy(obj);  // the list holds its own copies

  const uint32_t types[] = {ZTL_TYPE_FRACTION, ZTL_TYPE_VOIDPTR, ZTL_TYPE_DOUBLE, ZTL_TYPE_BOOL,
                            ZTL_TYPE_INT,      ZTL_TYPE_INT,     ZTL_TYPE_BOOL,   ZTL_TYPE_DOUBLE,
                            ZTL_TYPE_VOIDPTR,  ZTL_TYPE_FRACTION};
  for (int32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    uint32_t type = 0;
    EXPECT_EQ(0, ztl_list_get_type(list, i, &type));
    EXPECT_EQ(types[i], type);
  }
  int32_t v = 0;
  EXPECT_EQ(0, ztl_list_get_int(list, 5, &v));
  EXPECT_EQ(-7, v);
  EXPECT_EQ(0, ztl_list_get_bool(list, 6, &v));
  EXPECT_EQ(1, v);
  double d = 0;
  EXPECT_EQ(0, ztl_list_get_double(list, 7, &d));
  EXPECT_EQ(0.25, d);
  void* p = nullptr;
  EXPECT_EQ(0, ztl_list_get_voidptr(list, 8, &p));
  EXPECT_EQ(&target, p);
  ztl_object* element = nullptr;
  EXPECT_EQ(0, ztl_list_get_object(list, 9, &element));
  EXPECT_EQ(ZTL_TYPE_FRACTION, element->type);
  EXPECT_EQ(4, element->value.frac.den);

  // Reading an int as a pointer succeeds as a lookup but leaves out alone.
  void* untouched = &target;
  EXPECT_EQ(0, ztl_list_get_voidptr(list, 4, &untouched));
  EXPECT_EQ(&target, untouched);
  ztl_list_destroy(list);
}

TEST(ZtlList, FailuresLeaveTheListUnchanged) {
  ztl_object* list = ztl_list_new();
  ztl_list_append_int(list, 1);
  {
    // With 0 every allocation in this scope fails, so neither the elements nor new containers can
    // be made.
    FailingAlloc alloc(0);
    EXPECT_EQ(1, ztl_list_append_string(list, "no memory"));
    EXPECT_EQ(1, ztl_list_insert_int(list, 0, 5));
    EXPECT_EQ(nullptr, ztl_list_new());
    EXPECT_EQ(nullptr, ztl_fifo_new());
  }
  {
    // The element is made, the node is not.
    FailingAlloc alloc(1);
    EXPECT_EQ(1, ztl_list_append_int(list, 2));
  }
  uint32_t size = 0;
  ztl_list_size(list, &size);
  EXPECT_EQ(1u, size);
  EXPECT_EQ(1, ztl_list_append_object(list, nullptr));

  // Operations of one kind refuse objects of another.
  ztl_object* dict = ztl_dict_new();
  EXPECT_EQ(1, ztl_list_append_int(dict, 1));
  EXPECT_EQ(1, ztl_fifo_push_int(list, 1));
  EXPECT_EQ(1, ztl_list_size(nullptr, &size));
  // Destroying through the wrong kind's function returns 1 and releases nothing, so the dictionary
  // still has to be destroyed by its own.
  EXPECT_EQ(1, ztl_list_destroy(dict));
  ztl_dict_destroy(dict);
  ztl_list_destroy(list);
}

// Every typed form of the stack: six values appended, the same six inserted
// before the head in reverse order, then pushed in reverse order, each read
// back with its own get form. An object goes in as a deep copy.
TEST(ZtlStack, TypedForms) {
  ztl_object* stack = ztl_stack_new();
  int marker = 0;
  ztl_object* nine = ztl_int_new(9);
  // Checks one group of six values whose text sits at index at, with the int, bool, double,
  // pointer and object at the five indexes after it.
  auto check = [&](int32_t at) {
    SCOPED_TRACE(at);
    char text[8] = {};
    EXPECT_EQ(0, ztl_stack_get_string(stack, at, text, sizeof text));
    EXPECT_STREQ("text", text);
    int32_t i = 0;
    EXPECT_EQ(0, ztl_stack_get_int(stack, at + 1, &i));
    EXPECT_EQ(-7, i);
    EXPECT_EQ(0, ztl_stack_get_bool(stack, at + 2, &i));
    EXPECT_EQ(1, i);
    double d = 0;
    EXPECT_EQ(0, ztl_stack_get_double(stack, at + 3, &d));
    EXPECT_EQ(2.5, d);
    void* p = nullptr;
    EXPECT_EQ(0, ztl_stack_get_voidptr(stack, at + 4, &p));
    EXPECT_EQ(&marker, p);
    ztl_object* o = nullptr;
    EXPECT_EQ(0, ztl_stack_get_object(stack, at + 5, &o));
    ASSERT_NE(nullptr, o);
    // A different address with the same value 9 shows that the stack holds a copy. The stack keeps
    // owning o, so it is not destroyed here.
    EXPECT_NE(nine, o);
    EXPECT_EQ(0, ztl_object_get_int(o, &i));
    EXPECT_EQ(9, i);
  };
  ASSERT_EQ(0, ztl_stack_append_string(stack, "text"));
  ASSERT_EQ(0, ztl_stack_append_int(stack, -7));
  ASSERT_EQ(0, ztl_stack_append_bool(stack, 1));
  ASSERT_EQ(0, ztl_stack_append_double(stack, 2.5));
  ASSERT_EQ(0, ztl_stack_append_voidptr(stack, &marker));
  ASSERT_EQ(0, ztl_stack_append_object(stack, nine));
  check(0);
  // Inserting at 0 from last to first leaves the text at the head again. The new group fills 0 to
  // 5 and the appended one moves to 6.
  ASSERT_EQ(0, ztl_stack_insert_object(stack, 0, nine));
  ASSERT_EQ(0, ztl_stack_insert_voidptr(stack, 0, &marker));
  ASSERT_EQ(0, ztl_stack_insert_double(stack, 0, 2.5));
  ASSERT_EQ(0, ztl_stack_insert_bool(stack, 0, 1));
  ASSERT_EQ(0, ztl_stack_insert_int(stack, 0, -7));
  ASSERT_EQ(0, ztl_stack_insert_string(stack, 0, "text"));
  check(0);
  check(6);
  // Push also works at the head, so the reverse order is needed here too. Afterwards the groups
  // start at 0, 6 and 12, which gives 18 elements.
  ASSERT_EQ(0, ztl_stack_push_object(stack, nine));
  ASSERT_EQ(0, ztl_stack_push_voidptr(stack, &marker));
  ASSERT_EQ(0, ztl_stack_push_double(stack, 2.5));
  ASSERT_EQ(0, ztl_stack_push_bool(stack, 1));
  ASSERT_EQ(0, ztl_stack_push_int(stack, -7));
  ASSERT_EQ(0, ztl_stack_push_string(stack, "text"));
  check(0);
  check(12);
  uint32_t size = 0;
  EXPECT_EQ(0, ztl_stack_size(stack, &size));
  EXPECT_EQ(18u, size);
  ztl_stack_destroy(stack);
  ztl_object_destroy(nine);
}

TEST(ZtlStack, PushPopAndAppend) {
  ztl_object* stack = ztl_stack_new();
  ztl_stack_push_int(stack, 1);
  ztl_stack_push_int(stack, 2);
  ztl_stack_push_int(stack, 3);
  // Push adds at the head and append at the tail, so the order is 3, 2, 1, 4 and the appended
  // value is popped last.
  ztl_stack_append_int(stack, 4);
  int32_t v = 0;
  EXPECT_EQ(0, ztl_stack_get_int(stack, 3, &v));
  EXPECT_EQ(4, v);
  const int32_t expected[] = {3, 2, 1, 4};
  for (int32_t e : expected) {
    EXPECT_EQ(0, ztl_stack_pop(stack, ZTL_TYPE_INT, &v, nullptr));
    EXPECT_EQ(e, v);
  }
  v = 99;
  // An empty stack returns 1 and leaves the preset 99 alone.
  EXPECT_EQ(1, ztl_stack_pop(stack, ZTL_TYPE_INT, &v, nullptr));
  EXPECT_EQ(99, v);

  // Popped as an object the element becomes the caller's.
  ztl_stack_push_string(stack, "mine");
  ztl_object* element = nullptr;
  EXPECT_EQ(0, ztl_stack_pop(stack, ZTL_TYPE_OBJECT, &element, nullptr));
  ASSERT_NE(nullptr, element);
  EXPECT_STREQ("mine", static_cast<const char*>(element->value.p));
  ztl_object_destroy(element);

  // A text pointer into an element that the pop would destroy is refused.
  ztl_stack_push_string(stack, "kept");
  const char* text = nullptr;
  EXPECT_EQ(1, ztl_stack_pop(stack, ZTL_TYPE_TEXTPTR, &text, nullptr));
  EXPECT_EQ(nullptr, text);
  uint32_t size = 0;
  ztl_stack_size(stack, &size);
  // The refused pop must leave "kept" on the stack, unlike the pop below, whose failed conversion
  // does not save the element.
  EXPECT_EQ(1u, size);
  // A pop whose conversion fails still takes the element.
  void* p = nullptr;
  EXPECT_EQ(0, ztl_stack_pop(stack, ZTL_TYPE_VOIDPTR, &p, nullptr));
  ztl_stack_size(stack, &size);
  EXPECT_EQ(0u, size);
  ztl_stack_destroy(stack);
}

TEST(ZtlStack, LengthRemoveAndDump) {
  ztl_object* stack = ztl_stack_new();
  std::string longText(80, 'x');
  ztl_stack_push_string(stack, longText.c_str());
  ztl_stack_push_voidptr(stack, nullptr);
  ztl_stack_push_double(stack, 1.5);
  // The three pushes gave double, pointer, long text. "mid" goes in at 1, and the bool pushed next
  // shifts everything by one: bool 0, double 1, "mid" 2, pointer 3, long text 4.
  ztl_stack_insert_string(stack, 1, "mid");
  ztl_stack_push_bool(stack, 0);

  uint32_t length = 77;
  EXPECT_EQ(0, ztl_stack_get_length(stack, 4, &length));
  EXPECT_EQ(80u, length);
  length = 77;
  // Index 1 is a double, which has no text length: the lookup returns 0 but the preset 77 stays.
  // Only an index past the end returns 1.
  EXPECT_EQ(0, ztl_stack_get_length(stack, 1, &length));
  EXPECT_EQ(77u, length);
  EXPECT_EQ(1, ztl_stack_get_length(stack, 5, &length));

  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ztl_stack_dump(stack));
  // The long text is cut from 80 to 74 characters, and the null pointer prints as an empty line.
  // The bool does appear here, although it has no dump operation of its own.
  std::string expected = "0: false\n1: 1.500000\n2: mid\n3: \n4: " + std::string(74, 'x') + "\n";
  EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
  // As with the dictionary, the table has no dump entry for a stack, so it is printed through
  // ztl_stack_dump.
  EXPECT_EQ(nullptr, stack->dump);

  EXPECT_EQ(0, ztl_stack_remove(stack, 2));
  uint32_t type = 0;
  // Removing "mid" moved the pointer from index 3 to 2.
  EXPECT_EQ(0, ztl_stack_get_type(stack, 2, &type));
  EXPECT_EQ(static_cast<uint32_t>(ZTL_TYPE_VOIDPTR), type);
  EXPECT_EQ(1, ztl_stack_remove(stack, 9));
  ztl_stack_destroy(stack);
}

TEST(ZtlFifo, OrderPeekAndTypes) {
  ztl_object* fifo = ztl_fifo_new();
  ztl_fifo_push_int(fifo, 1);
  ztl_fifo_push_int(fifo, 2);
  ztl_fifo_push_string(fifo, "3");
  uint32_t type = 0;
  // Index 0 is the newest element, here the string, and the first int pushed is at index 2.
  EXPECT_EQ(0, ztl_fifo_get_type(fifo, 0, &type));
  EXPECT_EQ(static_cast<uint32_t>(ZTL_TYPE_STRING), type);
  EXPECT_EQ(0, ztl_fifo_get_type(fifo, 2, &type));
  EXPECT_EQ(static_cast<uint32_t>(ZTL_TYPE_INT), type);
  uint32_t length = 0;
  EXPECT_EQ(0, ztl_fifo_get_length(fifo, 0, &length));
  EXPECT_EQ(1u, length);

  int32_t v = 0;
  // Peek leaves the element in place, so the loop below starts with the same 1.
  EXPECT_EQ(0, ztl_fifo_peek_int(fifo, &v));
  EXPECT_EQ(1, v);
  for (int32_t expected = 1; expected <= 3; ++expected) {
    // The third element is the string "3", which the int pop converts to 3.
    EXPECT_EQ(0, ztl_fifo_pop_int(fifo, &v));
    EXPECT_EQ(expected, v);
  }
  v = 42;
  EXPECT_EQ(1, ztl_fifo_pop_int(fifo, &v));
  EXPECT_EQ(1, ztl_fifo_peek_int(fifo, &v));
  // Both calls on the empty queue must leave v alone; the 42 is also the value inserted below.
  EXPECT_EQ(42, v);

  ztl_fifo_push_string(fifo, "oldest");
  ztl_fifo_push_double(fifo, 2.0);
  ztl_fifo_insert(fifo, 5, ZTL_TYPE_INT, &v);  // past the end: becomes the oldest
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ztl_object_dump(fifo));
  // The insert put 42 behind "oldest", so the next pop would return 42 and not the text that was
  // pushed first.
  EXPECT_EQ("0: 2.000000\n1: oldest\n2: 42\n", testing::internal::GetCapturedStdout());
  // A null destination is refused even though the queue has elements.
  EXPECT_EQ(1, ztl_fifo_peek_string(fifo, nullptr, 0));
  EXPECT_EQ(1, ztl_fifo_peek_bool(fifo, nullptr));
  ztl_fifo_destroy(fifo);
}

TEST(ZtlFifo, TypedPopsAndHandOver) {
  ztl_object* fifo = ztl_fifo_new();
  int target = 0;
  ztl_object* obj = ztl_string_new("object");
  ztl_fifo_push_voidptr(fifo, &target);
  ztl_fifo_push_string(fifo, "text");
  ztl_fifo_push_bool(fifo, 1);
  ztl_fifo_push_double(fifo, 4.5);
  ztl_fifo_push_object(fifo, obj);
  // The queue took a copy, so the original can go before the queued one is read.
  ztl_object_destroy(obj);

  void* p = nullptr;
  EXPECT_EQ(0, ztl_fifo_peek_voidptr(fifo, &p));
  EXPECT_EQ(0, ztl_fifo_pop_voidptr(fifo, &p));
  EXPECT_EQ(&target, p);
  char buf[3];
  EXPECT_EQ(0, ztl_fifo_peek_string(fifo, buf, sizeof(buf)));
  // Three bytes hold two characters and the terminator, so "text" is cut to "te" and the call
  // still returns 0.
  EXPECT_STREQ("te", buf);
  // The pop removes the whole element even though only part of its text fitted; the next peek
  // already sees the bool.
  EXPECT_EQ(0, ztl_fifo_pop_string(fifo, buf, sizeof(buf)));
  int32_t b = 0;
  EXPECT_EQ(0, ztl_fifo_peek_bool(fifo, &b));
  EXPECT_EQ(0, ztl_fifo_pop_bool(fifo, &b));
  EXPECT_EQ(1, b);
  double d = 0;
  EXPECT_EQ(0, ztl_fifo_peek_double(fifo, &d));
  EXPECT_EQ(0, ztl_fifo_pop_double(fifo, &d));
  EXPECT_EQ(4.5, d);
  ztl_object* peeked = nullptr;
  EXPECT_EQ(0, ztl_fifo_peek_object(fifo, &peeked));
  ztl_object* popped = nullptr;
  EXPECT_EQ(0, ztl_fifo_pop_object(fifo, &popped));
  // The popped element is the one that was queued, alive and now the caller's.
  EXPECT_EQ(peeked, popped);
  EXPECT_STREQ("object", static_cast<const char*>(popped->value.p));
  // peeked is the same pointer, so it must not be used or destroyed after this.
  ztl_object_destroy(popped);
  // Starts at 9 so that the 0 can only come from the call.
  uint32_t size = 9;
  ztl_fifo_size(fifo, &size);
  EXPECT_EQ(0u, size);
  ztl_fifo_destroy(fifo);
}

TEST(ZtlSequence, CopyMakesAViewAndDeepCopyIsIndependent) {
  // Pairs each kind's name, used to label failures, with its constructor, so one loop body serves
  // all three.
  struct Kind {
    const char* name;
    ztl_object* (*make)();
  } const kinds[] = {{"list", ztl_list_new}, {"stack", ztl_stack_new}, {"fifo", ztl_fifo_new}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ztl_object* source = kind.make();
    ztl_object* view = ztl_dict_new();  // any object can become the view
    // Starts as a string, to show that a deep copy replaces the destination's value, type id and
    // operations whatever it was before.
    ztl_object* deep = ztl_string_new("replaced");
    uint32_t v = 0;
    ztl_object* value = ztl_int_new(1);
    // Append through the generic list of the kind's own operations.
    ztl_object_copy(source, view);
    EXPECT_EQ(source->type, view->type);
    EXPECT_EQ(0u, view->owner);
    EXPECT_EQ(1u, source->owner);
    // The view now has the source's type, so the kind's own functions accept it although it began
    // as a dictionary.
    if (source->type == ZTL_TYPE_LIST) {
      ztl_list_append_object(view, value);
    } else if (source->type == ZTL_TYPE_STACK) {
      ztl_stack_push_object(view, value);
    } else {
      ztl_fifo_push_object(view, value);
    }
    ztl_object_size(source, &v);
    // The source was empty when the view was made, yet it sees the element added through the view.
    // The two therefore share the chain itself and not just a pointer to its first node.
    EXPECT_EQ(1u, v);

    ASSERT_EQ(0, ztl_object_deepcopy(source, deep));
    EXPECT_EQ(source->type, deep->type);
    ztl_object_clear(source);  // clears through the view as well
    ztl_object_size(view, &v);
    EXPECT_EQ(0u, v);
    ztl_object_size(deep, &v);
    // The deep copy was taken while the source held one element, so clearing the source and its
    // view must not change it.
    EXPECT_EQ(1u, v);

    // Destroying the view leaves the shared chain to its owner.
    EXPECT_EQ(0, ztl_object_destroy(view));
    EXPECT_EQ(0, ztl_object_size(source, &v));
    // The source goes after the view because it owns the chain; the other way round the view would
    // be left pointing at released memory.
    ztl_object_destroy(source);
    ztl_object_destroy(deep);
    ztl_object_destroy(value);
  }
}

TEST(ZtlSequence, DeepCopyFailureKeepsTheDestination) {
  ztl_object* source = ztl_list_new();
  ztl_list_append_string(source, "one");
  ztl_list_append_string(source, "two");
  ztl_object* dest = ztl_list_new();
  ztl_list_append_int(dest, 7);
  for (int failFrom = 0; failFrom < 8; ++failFrom) {
    SCOPED_TRACE(failFrom);
    int rc = 0;
    {
      FailingAlloc alloc(failFrom);
      // The destination must keep its single int until the whole copy has been built. A size of 1
      // therefore means a failed round left it untouched, and 2 means both strings replaced it.
      rc = ztl_list_deepcopy(source, dest);
    }
    uint32_t size = 0;
    ztl_list_size(dest, &size);
    if (rc != 0) {
      EXPECT_EQ(1u, size);
    } else {
      EXPECT_EQ(2u, size);
      break;
    }
  }
  ztl_list_destroy(source);
  ztl_list_destroy(dest);
}

}  // namespace
