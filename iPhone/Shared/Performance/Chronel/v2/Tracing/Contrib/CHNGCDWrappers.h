#ifndef IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNGCDWRAPPERS_H_
#define IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNGCDWRAPPERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/functional/function_ref.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNName.h"
#include "platform/dispatch/dispatch.h"

// Named wrappers around the dispatch calls. With no trace context manager
// bound, or outside a trace, each does exactly the call it wraps. Inside a
// trace, work runs in a slice named after the submission that follows what it
// should: the previous slice of a serial queue, the barriers and ordinary work
// of a queue with barrier tracing, the signals of a group or semaphore, and a
// blocked caller's continuation follows the slice it waited for.
//
// Each submitting wrapper takes a name object, and has a _cstr twin taking a
// literal's bytes and length, which makes no name object unless traced.
// `bytes` must be a literal that lives for the whole process.

std::shared_ptr<platform::Queue> chn_dispatch_queue_create(
    const char* label, platform::QueueAttributes attributes);

void chn_dispatch_sync_named(const CHNNameRef& name, platform::Queue& queue,
                             absl::FunctionRef<void()> block);
void _chn_dispatch_sync_named_cstr(const char* bytes, size_t length,
                                   platform::Queue& queue,
                                   absl::FunctionRef<void()> block);

void chn_dispatch_async_named(const CHNNameRef& name,
                              std::shared_ptr<platform::Queue> queue,
                              platform::Task block);
void _chn_dispatch_async_named_cstr(const char* bytes, size_t length,
                                    std::shared_ptr<platform::Queue> queue,
                                    platform::Task block);

void chn_dispatch_async_and_wait_named(const CHNNameRef& name,
                                       platform::Queue& queue,
                                       absl::FunctionRef<void()> block);
void _chn_dispatch_async_and_wait_named_cstr(const char* bytes, size_t length,
                                             platform::Queue& queue,
                                             absl::FunctionRef<void()> block);

// Submits once `delay` has passed on `clock`.
void chn_dispatch_after_named(
    const CHNNameRef& name, absl::Duration delay,
    std::shared_ptr<platform::Queue> queue, platform::Task block,
    platform::Clock& clock = platform::DefaultClock());
void _chn_dispatch_after_named_cstr(
    const char* bytes, size_t length, absl::Duration delay,
    std::shared_ptr<platform::Queue> queue, platform::Task block,
    platform::Clock& clock = platform::DefaultClock());

void chn_dispatch_barrier_async_named(const CHNNameRef& name,
                                      std::shared_ptr<platform::Queue> queue,
                                      platform::Task block);
void _chn_dispatch_barrier_async_named_cstr(
    const char* bytes, size_t length, std::shared_ptr<platform::Queue> queue,
    platform::Task block);
void chn_dispatch_barrier_sync_named(const CHNNameRef& name,
                                     platform::Queue& queue,
                                     absl::FunctionRef<void()> block);
void _chn_dispatch_barrier_sync_named_cstr(const char* bytes, size_t length,
                                           platform::Queue& queue,
                                           absl::FunctionRef<void()> block);
void chn_dispatch_barrier_async_and_wait_named(const CHNNameRef& name,
                                               platform::Queue& queue,
                                               absl::FunctionRef<void()> block);
void _chn_dispatch_barrier_async_and_wait_named_cstr(
    const char* bytes, size_t length, platform::Queue& queue,
    absl::FunctionRef<void()> block);

// A group with a signal tracker.
platform::Group chn_dispatch_group_create();
void chn_dispatch_group_enter(const platform::Group& group);
// A signal mark named `name` on the group's tracker, then the leave.
void chn_dispatch_group_leave_named(const CHNNameRef& name,
                                    const platform::Group& group);
void chn_dispatch_group_async_named(const CHNNameRef& name,
                                    const platform::Group& group,
                                    std::shared_ptr<platform::Queue> queue,
                                    platform::Task block);
void _chn_dispatch_group_async_named_cstr(
    const char* bytes, size_t length, const platform::Group& group,
    std::shared_ptr<platform::Queue> queue, platform::Task block);
// Traced, the notify block's slice is named name + "-worker" and follows
// every signal of the group.
void chn_dispatch_group_notify_named(const CHNNameRef& name,
                                     const platform::Group& group,
                                     std::shared_ptr<platform::Queue> queue,
                                     platform::Task block);
void _chn_dispatch_group_notify_named_cstr(
    const char* bytes, size_t length, const platform::Group& group,
    std::shared_ptr<platform::Queue> queue, platform::Task block);
// 0 when the group emptied, non-zero on time-out.
long chn_dispatch_group_wait_named(const CHNNameRef& name,
                                   const platform::Group& group,
                                   absl::Duration timeout);
long _chn_dispatch_group_wait_named_cstr(const char* bytes, size_t length,
                                         const platform::Group& group,
                                         absl::Duration timeout);

// A semaphore with a signal tracker and the name.
platform::Semaphore chn_dispatch_semaphore_create_named(const CHNNameRef& name,
                                                        int64_t value);
// Non-zero when a waiter was woken.
long chn_dispatch_semaphore_signal(const platform::Semaphore& semaphore);
// 0 when taken, non-zero on time-out.
long chn_dispatch_semaphore_wait(const platform::Semaphore& semaphore,
                                 absl::Duration timeout);

// Gives the queue a new barrier tracker.
void chn_enable_barrier_tracing_on_queue(platform::Queue& queue);

#endif  // IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNGCDWRAPPERS_H_
