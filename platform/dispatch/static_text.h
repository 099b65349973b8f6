#ifndef PLATFORM_DISPATCH_STATIC_TEXT_H_
#define PLATFORM_DISPATCH_STATIC_TEXT_H_

namespace platform {
namespace internal {

// Whether the NUL-terminated `text` lies, terminator included, in a read-only
// segment of an image the loader mapped: a string literal of the program or of
// a library, which stays put as long as its image. Queues keep such labels
// without copying them, so that code judging a label by where its characters
// lie sees the literal. Walks the loaded images' program headers.
bool IsStaticText(const char* text);

}  // namespace internal
}  // namespace platform

#endif  // PLATFORM_DISPATCH_STATIC_TEXT_H_
