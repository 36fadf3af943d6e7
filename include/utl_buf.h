/* utl_buf.h - batch buffers and byte operations.
 *
 * A batch buffer collects a fixed number of fixed-size elements and hands them
 * to a flush function, as flush(argument, count, data), whenever it is full, so
 * that elements travel in groups with one call. It never fails once made; the
 * flush function's result is ignored. Records are allocated under "utl_buf".
 *
 * The byte operations copy and compare byte ranges; they never fail. */
#ifndef UTL_BUF_H
#define UTL_BUF_H

#include "vx_api.h"

VX_BEGIN_DECLS

typedef int (*UtlBufFlushFn)(void *argument, unsigned int count, void *data);

typedef struct UtlBuf {
  unsigned int capacity;     /* elements */
  unsigned int count;        /* elements held */
  unsigned int element_size; /* bytes */
  UtlBufFlushFn flush;
  void *argument;
  unsigned char *data;       /* capacity x element size bytes */
} UtlBuf;

/* A new empty buffer; null without an entry for a null flush function or a
 * capacity of 0; null on allocation failure (trace "UTL_BUF( CreateBuffer)"). */
VX_API UtlBuf *UTL_BUF_CREATE(unsigned int capacity, unsigned int element_size, UtlBufFlushFn flush,
                              void *argument);
/* Adds a copy of one element, flushing first when full; 1. */
VX_API int UTL_BUF_ADD(UtlBuf *buffer, const void *element);
/* Adds n elements one after the other; 1. */
VX_API int UTL_BUF_ADDN(UtlBuf *buffer, unsigned int n, const void *elements);
/* Hands the held elements to the flush function (if any are held); 1. */
VX_API int UTL_BUF_FLUSH(UtlBuf *buffer);
/* capacity - count. */
VX_API unsigned int UTL_BUF_NUMBER_FREE(UtlBuf *buffer);
/* Frees the buffer without flushing (call UTL_BUF_FLUSH first); null accepted; 1. */
VX_API int UTL_BUF_DELETE(UtlBuf *buffer);

/* Copies n bytes (nothing for n <= 0) and returns destination. */
VX_API void *UTL_BYTE_MOVE(void *destination, const void *source, int n);
/* As UTL_BYTE_MOVE, also when the ranges overlap. */
VX_API void *UTL_BYTE_COPY(void *destination, const void *source, int n);
/* 1 when the first n bytes are equal (also for n <= 0), else 0. */
VX_API int UTL_BYTE_EQUAL(const void *a, const void *b, int n);

VX_END_DECLS

#endif
