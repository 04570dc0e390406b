// Selective in-process mailboxes: a waiter takes the oldest node with its key and size, and
// nodes of other conversations keep their place and order.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "os_deadline.h"
#include "runtime/os.h"

int OSMsgCreate(OSMsgBox *box) {
  // The list is emptied before the mutex exists, so a failed create still leaves a box with no
  // nodes; the result is 1 on success and 0 on failure.
  box->head = nullptr;
  box->count = 0;
  if (pthread_mutex_init(&box->mutex, nullptr) != 0) return 0;
  if (os_cond_init_monotonic(&box->cond) != 0) {
    pthread_mutex_destroy(&box->mutex);
    return 0;
  }
  return 1;
}

// A node and its payload copy are two separate allocations made by OSMsgSend, so both are freed.
static void free_node(OSMsgNode *node) {
  free(node->data);
  free(node);
}

int OSMsgDestroy(OSMsgBox *box) {
  OSMsgNode *node = box->head;
  while (node != nullptr) {
    OSMsgNode *next = node->next;
    free_node(node);
    node = next;
  }
  box->head = nullptr;
  box->count = 0;
  int rc = pthread_mutex_destroy(&box->mutex);
  rc |= pthread_cond_destroy(&box->cond);
  return rc == 0 ? 1 : 0;
}

// locked == 1 means the caller already holds box->mutex; the function then neither takes nor
// releases it.
int OSMsgSend(OSMsgBox *box, uint32_t key, const void *data, uint32_t size, int locked) {
  if (locked != 1) pthread_mutex_lock(&box->mutex);
  int result = 0;
  // A full box drops the message and returns 0 at once; the sender never waits for room.
  if (box->count < OS_MSGBOX_CAPACITY) {
    auto *node = static_cast<OSMsgNode *>(malloc(sizeof(OSMsgNode)));
    // At least one byte is allocated, so a zero-size message still gets a non-null data pointer
    // and is not mistaken for a failed allocation.
    auto *copy = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
    if (node != nullptr && copy != nullptr) {
      if (size > 0) memcpy(copy, data, size);
      *node = OSMsgNode{key, size, copy, nullptr, nullptr};
      if (box->head == nullptr) {
        box->head = node;
      } else {
        // The list is walked to the tail so that nodes stay oldest first, which find_node relies
        // on.
        OSMsgNode *tail = box->head;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = node;
        node->prev = tail;
      }
      box->count++;
      // Broadcast, not signal: waiters wait for different key and size pairs, so each one re-scans
      // the list.
      pthread_cond_broadcast(&box->cond);
      result = 1;
    } else {
      free(node);
      free(copy);
    }
  }
  if (locked != 1) pthread_mutex_unlock(&box->mutex);
  return result;
}

static OSMsgNode *find_node(OSMsgBox *box, uint32_t key, uint32_t size) {
  for (OSMsgNode *node = box->head; node != nullptr; node = node->next) {
    // The key and the size must both match; a node with the right key but another size is passed
    // over and stays queued.
    if (node->key == key && node->size == size) return node;
  }
  return nullptr;
}

static void unlink_node(OSMsgBox *box, OSMsgNode *node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  if (box->head == node) box->head = node->next;
  box->count--;
}

int OSMsgWait(OSMsgBox *box, uint32_t key, void *buffer, uint32_t size, uint32_t ms) {
  timespec deadline{};
  // ms == 0 waits without a limit; otherwise the deadline is fixed once, so wake-ups that find
  // nothing do not extend it.
  if (ms > 0) deadline = os_deadline_after(ms);
  pthread_mutex_lock(&box->mutex);
  for (;;) {
    OSMsgNode *node = find_node(box, key, size);
    if (node != nullptr) {
      if (size > 0) memcpy(buffer, node->data, size);
      unlink_node(box, node);
      free_node(node);
      pthread_mutex_unlock(&box->mutex);
      return 1;
    }
    if (ms == 0) {
      pthread_cond_wait(&box->cond, &box->mutex);
    } else if (pthread_cond_timedwait(&box->cond, &box->mutex, &deadline) == ETIMEDOUT) {
      pthread_mutex_unlock(&box->mutex);
      return 0;
    }
  }
}
