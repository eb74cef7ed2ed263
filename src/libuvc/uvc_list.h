// The records of the UVC host library chain into doubly linked lists in creation order; a list is
// its first record. These helpers append, unlink and free such chains (any record type with
// `prev` and `next` members).
#pragma once
#include <cstddef>

namespace liborvix::libuvc {

template <class T>
void list_append(T*& head, T* item) {
    item->next = nullptr;
    if (!head) {
        item->prev = nullptr;
        head = item;
        return;
    }
    T* last = head;
    while (last->next) last = last->next;
    last->next = item;
    item->prev = last;
}

template <class T>
void list_unlink(T*& head, T* item) {
    if (item->prev)
        item->prev->next = item->next;
    else if (head == item)
        head = item->next;
    if (item->next) item->next->prev = item->prev;
    item->prev = item->next = nullptr;
}

template <class T>
std::size_t list_length(const T* head) {
    std::size_t n = 0;
    for (; head; head = head->next) ++n;
    return n;
}

// Deletes every record of the chain and leaves `head` empty.
template <class T>
void list_delete_all(T*& head) {
    while (head) {
        T* next = head->next;
        delete head;
        head = next;
    }
}

}  // namespace liborvix::libuvc
