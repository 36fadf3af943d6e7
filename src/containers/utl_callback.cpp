// Callback lists with a process-wide free-cell list, so add/remove cycles do
// not allocate.
#include "utl_callback.h"

#include <cstddef>

#include "utl_error.h"
#include "utl_mem.h"

static_assert(offsetof(UtlCallbackCell, client_data) == 0);
static_assert(offsetof(UtlCallbackCell, function) == sizeof(void*));
static_assert(offsetof(UtlCallbackCell, previous) == 2 * sizeof(void*));
static_assert(offsetof(UtlCallbackCell, next) == 3 * sizeof(void*));
static_assert(sizeof(intptr_t) == sizeof(void*));

namespace {

constexpr const char* kSource = "utl_callback";
constexpr uintptr_t kMarker = 0xDEADBEEFu;

UtlCallbackCell* free_cells = nullptr;

inline bool is_free_cell(const UtlCallbackCell* c) {
  return reinterpret_cast<uintptr_t>(c->function) == kMarker;
}

}  // namespace

extern "C" {

int UTL_CALLBACK_ADD(UtlCallbackCell** list, UtlCallbackFn function, intptr_t client_data) {
  if (!list) return 1;
  UtlCallbackCell* cell = free_cells;
  if (cell) {
    free_cells = cell->next;
  } else {
    cell = static_cast<UtlCallbackCell*>(UTL_DMEM_ALLOC(sizeof(UtlCallbackCell), kSource, __LINE__));
    if (!cell) {
      UTL_ERROR_ADD_TRACE("3d_pick.NewCallback");
      UTL_ERROR_ADD_TRACE("3d_pick.GetNewCB");
      UTL_ERROR_ADD_TRACE("UTL_CALLBACK_ADD");
      return 0;
    }
  }
  cell->client_data = client_data;
  cell->function = function;
  cell->next = nullptr;
  cell->previous = nullptr;
  if (!*list) {
    *list = cell;
  } else {
    UtlCallbackCell* last = *list;
    while (last->next) last = last->next;
    last->next = cell;
    cell->previous = last;
  }
  return 1;
}

int UTL_CALLBACK_REMOVE(UtlCallbackCell** list, UtlCallbackFn function) {
  if (!list) return 1;
  UtlCallbackCell* cell = *list;
  while (cell && cell->function != function) cell = cell->next;
  if (!cell) return 1;
  if (cell == *list) {
    *list = cell->next;
    if (cell->next) cell->next->previous = nullptr;
  } else {
    if (cell->previous) cell->previous->next = cell->next;
    if (cell->next) cell->next->previous = cell->previous;
  }
  cell->client_data = static_cast<intptr_t>(kMarker);
  cell->function = reinterpret_cast<UtlCallbackFn>(kMarker);
  cell->previous = reinterpret_cast<UtlCallbackCell*>(kMarker);
  cell->next = free_cells;
  if (free_cells) free_cells->previous = cell;
  free_cells = cell;
  return 1;
}

int UTL_CALLBACK_CALL(UtlCallbackCell** list, intptr_t argument) {
  if (!list) return 1;
  for (UtlCallbackCell* cell = *list; cell;) {
    UtlCallbackCell* next = cell->next;  // taken first: the function may remove its own cell
    cell->function(argument, cell->client_data);
    // If the function removed the following cell, that cell now sits on the
    // free-cell list; go on from where the current cell now links, or stop
    // when the current cell is gone as well, instead of calling a marker.
    if (next && is_free_cell(next)) next = is_free_cell(cell) ? nullptr : cell->next;
    cell = next;
  }
  return 1;
}

}  // extern "C"
