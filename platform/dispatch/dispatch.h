#ifndef PLATFORM_DISPATCH_DISPATCH_H_
#define PLATFORM_DISPATCH_DISPATCH_H_

// Everything of the dispatch stand-in: queues (serial, private and global
// concurrent, main), groups, semaphores, cancellable work items, timer
// sources, one-time initialisation and the clocks they run on; the check that
// a queue's own state is touched on that queue.

#include "platform/dispatch/blocking_call.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/concurrent_queue.h"
#include "platform/dispatch/group.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/once.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/dispatch/work_item.h"

#endif  // PLATFORM_DISPATCH_DISPATCH_H_
