// First-in-first-out queue over list nodes: a record with both ends.
#include "utl_queue.h"

#include <cstddef>

#include "utl_error.h"
#include "utl_mem.h"

static_assert(offsetof(UtlQueue, tail) == 0);
static_assert(offsetof(UtlQueue, head) == sizeof(void*));

namespace {

constexpr const char* kSource = "utl_queue";

bool rejected(const UtlQueue* q, const char* routine) {
  if (q) return false;
  UTL_ERROR_SET("UTL", "QUEUE", "FATAL", "BAD_QBLOCK", routine);
  return true;
}

}  // namespace

extern "C" {

UtlQueue* UTL_QUEUE_CREATE(void) {
  auto* q = static_cast<UtlQueue*>(UTL_DMEM_ALLOC(sizeof(UtlQueue), kSource, __LINE__));
  if (!q) {
    UTL_ERROR_ADD_TRACE("UTL_QUEUE_CREATE");
    return nullptr;
  }
  q->tail = q->head = nullptr;
  return q;
}

UtlQueue* UTL_QUEUE_DESTROY(UtlQueue* q) {
  if (rejected(q, "UTL_QUEUE_DESTROY")) return nullptr;
  // Keep the record consistent with what clearing left, so the caller can retry.
  q->head = UTL_LIST_CLEAR(q->head);
  if (!q->head) q->tail = nullptr;
  if (UTL_ERROR_IS_SET()) return q;
  q->tail = q->head = nullptr;
  if (!UTL_DMEM_FREE(q, kSource, __LINE__)) {
    UTL_ERROR_ADD_TRACE("UTL_QUEUE_DESTROY");
    return q;
  }
  return nullptr;
}

int UTL_QUEUE_CLEAR(UtlQueue* q) {
  if (rejected(q, "UTL_QUEUE_CLEAR")) return 0;
  q->head = q->tail = UTL_LIST_CLEAR(q->head);
  return 1;
}

int UTL_QUEUE_NIL(UtlQueue* q) {
  if (rejected(q, "UTL_QUEUE_NIL")) return 0;
  return q->tail == nullptr;
}

static int insert(UtlQueue* q, UtlListNode* (*append)(UtlListNode*, unsigned, void*), unsigned size,
                  void* data, const char* routine) {
  if (rejected(q, routine)) return 0;
  // A pending error fails the insert; checking first means no node is made
  // that the queue would then have to disown.
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE(routine);
    return 0;
  }
  UtlListNode* n = append(q->tail, size, data);
  if (!n) {
    UTL_ERROR_ADD_TRACE(routine);
    return 0;
  }
  q->tail = n;
  if (!q->head) q->head = n;
  return 1;
}

static UtlListNode* append_copy(UtlListNode* node, unsigned size, void* data) {
  return UTL_LIST_APPEND(node, size, data);
}

int UTL_QUEUE_INSERT(UtlQueue* q, unsigned int size, const void* data) {
  return insert(q, append_copy, size, const_cast<void*>(data), "UTL_QUEUE_INSERT");
}

int UTL_QUEUE_INSERT_P(UtlQueue* q, unsigned int size, void* pointer) {
  return insert(q, UTL_LIST_APPEND_P, size, pointer, "UTL_QUEUE_INSERT_P");
}

int UTL_QUEUE_PEEK(UtlQueue* q, unsigned int buffer_size, void* buffer, unsigned int* size) {
  if (rejected(q, "UTL_QUEUE_PEEK")) return 0;
  UTL_LIST_RETRIEVE(q->head, buffer_size, buffer, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_QUEUE_PEEK");
    return 0;
  }
  return 1;
}

int UTL_QUEUE_PEEK_P(UtlQueue* q, void** data, unsigned int* size) {
  if (rejected(q, "UTL_QUEUE_PEEK_P")) return 0;
  UTL_LIST_RETRIEVE_P(q->head, data, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_QUEUE_PEEK_P");
    return 0;
  }
  return 1;
}

// Deletes the head node after its item was handed out.
static int drop_head(UtlQueue* q, const char* routine) {
  UtlListNode* gone = q->head;
  q->head = UTL_LIST_DELETE(gone);
  // A clear stopped by a pending error leaves the tail on the head node; it
  // must not go on pointing at the node just freed.
  if (q->tail == gone) q->tail = q->head;
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE(routine);
    return 0;
  }
  if (!q->head) q->tail = nullptr;
  return 1;
}

int UTL_QUEUE_REMOVE(UtlQueue* q, unsigned int buffer_size, void* buffer, unsigned int* size) {
  if (rejected(q, "UTL_QUEUE_REMOVE")) return 0;
  if (!q->head) {
    UTL_ERROR_SET("UTL", "QUEUE", "WARNING", "QUEUE_EMPTY", "UTL_QUEUE_REMOVE");
    return 0;
  }
  UTL_LIST_RETRIEVE(q->head, buffer_size, buffer, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_QUEUE_REMOVE");
    return 0;
  }
  return drop_head(q, "UTL_QUEUE_REMOVE");
}

int UTL_QUEUE_REMOVE_P(UtlQueue* q, void** data, unsigned int* size) {
  if (rejected(q, "UTL_QUEUE_REMOVE_P")) return 0;
  if (!q->head) {
    UTL_ERROR_SET("UTL", "QUEUE", "WARNING", "QUEUE_EMPTY", "UTL_QUEUE_REMOVE_P");
    return 0;
  }
  if (!(q->head->size & UTL_LIST_BORROWED)) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    UTL_ERROR_SET("UTL", "QUEUE", "FATAL", "INCOMPAT_DATA", "UTL_QUEUE_REMOVE_P");
    return 0;
  }
  UTL_LIST_RETRIEVE_P(q->head, data, size);
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("UTL_QUEUE_REMOVE_P");
    return 0;
  }
  return drop_head(q, "UTL_QUEUE_REMOVE_P");
}

}  // extern "C"
