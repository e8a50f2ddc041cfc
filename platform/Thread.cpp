/*
 * Wraps a POSIX thread in an object that owns it while started_ is true. The constructor has
 * create() start the thread, which waits at a Gate until handle_ and started_ are stored, then
 * runs the body inside trampoline(). Ownership ends through join(), detach() or a move, each of
 * which clears started_, so the destructor then has nothing left to do.
 */
#include "platform/Thread.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace vosperine::platform {
namespace {

// Holds a new thread back until its creator has finished recording it, so a body that releases its own Thread
// object never reads a half-written one.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

// What the new thread needs, passed through the single void* that pthread_create allows.
struct Start {
  std::string name;
  std::function<void()> body;
  std::shared_ptr<Gate> gate;
};

void* trampoline(void* argument) {
  // Takes over the allocation made in create(), so it is freed on this thread.
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  start->gate->pass();
  try {
    start->body();
  } catch (...) {
    reportBackgroundException(start->name);
  }
  return nullptr;
}

// With 4096-byte pages and a minimum of 16384, a request for 20000 becomes 24095 / 4096 = 5 pages,
// or 20480 bytes; a request for 5000 is first raised to 16384.
std::size_t usableStackSize(std::size_t requested) {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  std::size_t size = requested;
  long minimum = sysconf(_SC_THREAD_STACK_MIN);
  if (minimum <= 0) minimum = 16384;
  if (size < static_cast<std::size_t>(minimum)) size = static_cast<std::size_t>(minimum);
  const auto p = static_cast<std::size_t>(page);
  return (size + p - 1) / p * p;
}

pthread_t create(std::string name, std::size_t stackSize, std::function<void()> body, std::shared_ptr<Gate> gate) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  if (stackSize > 0) {
    if (int rc = pthread_attr_setstacksize(&attributes, usableStackSize(stackSize)); rc != 0) {
      pthread_attr_destroy(&attributes);
      throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
    }
  }
  // Worked out before `name` is moved into Start.
  const std::string systemName = Thread::systemName(name);
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body), std::move(gate)});
  pthread_t handle;
  // Passed with get(), not release(), so that a failed start still frees it.
  const int rc = pthread_create(&handle, &attributes, trampoline, start.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  start.release();  // the new thread owns it now
  // Named by its creator, so the name is in place once the constructor returns.
  pthread_setname_np(handle, systemName.c_str());
  return handle;
}

}  // namespace

std::string Thread::systemName(std::string_view label) {
  if (label.size() <= maxNameBytes) return std::string(label);
  // label[cut] is the first byte dropped. If it continues a character, the cut moves left: after
  // 14 ASCII bytes, a two-byte character has its second byte at 15, so the cut becomes 14.
  std::size_t cut = maxNameBytes;
  // Back off to the start of a UTF-8 sequence so the cut never leaves half a character.
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return std::string(label.substr(0, cut));
}

std::optional<std::string> Thread::currentName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return std::nullopt;
  return std::string(name);
}

Thread::Thread(std::string name, std::size_t stackSize, std::function<void()> body) {
  auto gate = std::make_shared<Gate>();
  handle_ = create(std::move(name), stackSize, std::move(body), gate);
  started_ = true;
  // From here on the body may destroy this object, so no member is touched afterwards; the gate
  // itself is shared and outlives whichever side finishes first.
  gate->release();
}

// The handle is merely copied; started_ alone decides who owns the thread.
Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() { release(); }

void Thread::release() noexcept {
  if (!started_) return;
  // A thread cannot join itself, so an object destroyed from within its own body lets the thread
  // go instead.
  if (isCurrent())
    detach();
  else
    join();
}

void Thread::spawnDetached(std::string name, std::size_t stackSize, std::function<void()> body) {
  Thread thread(std::move(name), stackSize, std::move(body));
  thread.detach();
}

bool Thread::isCurrent() const { return started_ && pthread_equal(handle_, pthread_self()); }

void Thread::join() {
  if (!started_) return;
  started_ = false;
  pthread_join(handle_, nullptr);
}

void Thread::detach() {
  if (!started_) return;
  started_ = false;
  pthread_detach(handle_);
}

void reportBackgroundException(std::string_view where) noexcept {
  try {
    // Rethrows the exception in flight to learn its type; with none in flight this would end the
    // process.
    throw;
  } catch (const std::exception& e) {
    // The precision bounds the output because a string_view need not end in a zero byte.
    std::fprintf(stderr, "vosperine: uncaught error on %.*s: %s\n", static_cast<int>(where.size()), where.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "vosperine: uncaught error on %.*s\n", static_cast<int>(where.size()), where.data());
  }
}

}  // namespace vosperine::platform
