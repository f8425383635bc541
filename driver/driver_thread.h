// The driver thread: keeps the time base and runs all deferred work.
#pragma once

#include <cstdint>

struct work_queue;

// Non-zero while the driver runs; the thread ends within a pass of it turning 0.
extern volatile uint32_t driver_state;
extern volatile uint32_t thread_exited;
// Set by the thread once it has printed its line: the start-up waits for it,
// so that the line has one place among the start-up's own.
extern volatile uint32_t thread_announced;

void vazodu_driver_thread();
// Runs the queue's passes on the calling thread until driver_state turns 0.
void run_work_queue(work_queue* queue);
