#ifndef VORN_ENGINE_BATCHFLOW_HH
#define VORN_ENGINE_BATCHFLOW_HH

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "engine/BatchReader.hh"

namespace VORN {
namespace engine {

/// The hand-over of batches between the threads of a run with more than one: a
/// reader, the workers, each with its own mapper, the caller's thread, which accounts
/// for the batches in input order, and for a JSON-lines output a writer, which appends
/// their outputs to the file in that order while the caller accounts for the next ones.
/// Batches in flight are bounded (queued for the workers, done but waiting for their
/// turn, and waiting to be written), so memory does not grow with the input. Stop()
/// releases every thread that waits.
class BatchFlow {
 public:
  /// At most `queue_capacity` batches wait for the workers, and as many to be written;
  /// a worker hands in a batch only within `window` batches of the next to account for.
  BatchFlow(std::size_t queue_capacity, std::size_t window)
      : _capacity(queue_capacity), _window(window) {}

  // The reader's side: false when the run stopped.
  bool Push(std::unique_ptr<Batch> batch);
  void EndOfInput();

  // The workers' side: null when there is nothing more to do.
  std::unique_ptr<Batch> Take();
  // Waits until the batch is within the window of those not yet accounted for.
  bool Done(std::unique_ptr<Batch> batch);
  void WorkerEnded();

  // The accounting side: the next batch in order, null at the end. Waits at most
  // `wait` so that the caller can report progress.
  enum Next { kBatch, kWaiting, kEnd };
  Next TakeInOrder(std::unique_ptr<Batch>& batch, std::size_t workers,
                   std::chrono::milliseconds wait);

  // The accounting side again: hands over a batch accounted for, to be written after
  // those handed over before it; false when the run stopped.
  bool Write(std::unique_ptr<Batch> batch);
  // Every batch to write has been handed over.
  void EndOfWrites();

  // The writer's side: the next batch to write, null when there is none left.
  std::unique_ptr<Batch> TakeWrite();

  void Stop();

 private:
  // A bounded queue of batches from one side to another, guarded by _mutex.
  struct Lane {
    std::deque<std::unique_ptr<Batch>> batches;
    std::condition_variable space;  // a batch was taken
    std::condition_variable filled;  // a batch was put, or the lane ended
    bool ended = false;  // no more batches will be put
  };
  bool Put(Lane& lane, std::unique_ptr<Batch> batch);
  std::unique_ptr<Batch> Get(Lane& lane);
  void End(Lane& lane);

  std::mutex _mutex;
  Lane _queue;   // read, for the workers
  Lane _writes;  // accounted for, for the writer
  std::condition_variable _turn, _ready;
  std::map<std::uint64_t, std::unique_ptr<Batch>> _done;
  std::size_t _capacity;
  std::uint64_t _window;
  std::uint64_t _next = 0;
  std::size_t _workers_ended = 0;
  bool _stopped = false;
};

}  // namespace engine
}  // namespace VORN

#endif
