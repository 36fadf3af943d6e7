// Last-in-first-out stack over list nodes: the stack is its top node.
#include "utl_stack.h"

#include "utl_error.h"

extern "C" {

// Treats a stack as a chain of list nodes known only by its top one, each operation being a thin
// layer over a list call. Push, pop and clear hand back the node that is now on top, so the caller
// must store the result over its old pointer. Errors travel through the shared error state, which
// is checked after the list call and gains the routine's name as a trace.
UtlListNode* UTL_STACK_PUSH(UtlListNode* top, unsigned int size, const void* data) {
  UtlListNode* n = UTL_LIST_INSERT(top, size, data);
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("UTL_STACK_PUSH");
  return n;
}

UtlListNode* UTL_STACK_PUSH_P(UtlListNode* top, unsigned int size, void* pointer) {
  UtlListNode* n = UTL_LIST_INSERT_P(top, size, pointer);
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("UTL_STACK_PUSH_P");
  return n;
}

// The item is copied out before its node is deleted, so a failed retrieve returns the old top with
// its node still in place. If the delete raises the error, its own result is returned instead.
UtlListNode* UTL_STACK_POP(UtlListNode* top, unsigned int buffer_size, void* buffer, unsigned int* size) {
  UTL_LIST_RETRIEVE(top, buffer_size, buffer, size);
  if (!UTL_ERROR_IS_SET()) {
    UtlListNode* next = UTL_LIST_DELETE(top);
    if (!UTL_ERROR_IS_SET()) return next;
    top = next;
  }
  UTL_ERROR_ADD_TRACE("UTL_STACK_POP");
  return top;
}

UtlListNode* UTL_STACK_POP_P(UtlListNode* top, void** data, unsigned int* size) {
  if (!top) {
    UTL_ERROR_SET("UTL", "STACK", "FATAL", "STACK_EMPTY", "UTL_STACK_POP_P");
    return nullptr;
  }
  // The borrowed mark is a bit inside the size word. A node without it is refused and stays on
  // top.
  if (!(top->size & UTL_LIST_BORROWED)) {
    if (size) *size = 0;
    UTL_ERROR_SET("UTL", "STACK", "FATAL", "INCOMPAT_DATA", "UTL_STACK_POP_P");
    return top;
  }
  UTL_LIST_RETRIEVE_P(top, data, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_STACK_POP_P");
    return top;
  }
  UtlListNode* next = UTL_LIST_DELETE(top);
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("UTL_STACK_POP_P");
  return next;
}

int UTL_STACK_PEEK(UtlListNode* top, unsigned int buffer_size, void* buffer, unsigned int* size) {
  UTL_LIST_RETRIEVE(top, buffer_size, buffer, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_STACK_PEEK");
    return 0;
  }
  return 1;
}

int UTL_STACK_PEEK_P(UtlListNode* top, void** data, unsigned int* size) {
  UTL_LIST_RETRIEVE_P(top, data, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_STACK_PEEK_P");
    return 0;
  }
  return 1;
}

UtlListNode* UTL_STACK_CLEAR(UtlListNode* top) {
  UtlListNode* rest = UTL_LIST_CLEAR(top);
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("UTL_STACK_CLEAR");
  return rest;
}

unsigned int UTL_STACK_DEPTH(UtlListNode* top) { return UTL_LIST_LENGTH(top); }

}  // extern "C"
