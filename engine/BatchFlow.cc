/*
 * Passes batches between threads under one mutex. Push and Take share one bounded lane, Write and
 * TakeWrite another, and both pairs go through Put, Get and End. Between the lanes, Done parks
 * finished batches in a map keyed by sequence and TakeInOrder removes them strictly in that order,
 * which moves the window that Done waits on.
 */
#include "engine/BatchFlow.hh"

#include <initializer_list>

namespace VORN {
namespace engine {

bool BatchFlow::Put(Lane& lane, std::unique_ptr<Batch> batch) {
  std::unique_lock<std::mutex> lock(_mutex);
  lane.space.wait(lock, [&] { return _stopped || lane.batches.size() < _capacity; });
  if (_stopped) return false;
  lane.batches.push_back(std::move(batch));
  lane.filled.notify_one();
  return true;
}

std::unique_ptr<Batch> BatchFlow::Get(Lane& lane) {
  std::unique_lock<std::mutex> lock(_mutex);
  lane.filled.wait(lock, [&] { return _stopped || !lane.batches.empty() || lane.ended; });
  // An ended lane is still drained: null comes only once it is empty, or at once after a stop,
  // even with batches left.
  if (_stopped || lane.batches.empty()) return nullptr;
  std::unique_ptr<Batch> batch = std::move(lane.batches.front());
  lane.batches.pop_front();
  lane.space.notify_one();
  return batch;
}

void BatchFlow::End(Lane& lane) {
  std::lock_guard<std::mutex> lock(_mutex);
  lane.ended = true;
  lane.filled.notify_all();
}

bool BatchFlow::Push(std::unique_ptr<Batch> batch) { return Put(_queue, std::move(batch)); }

void BatchFlow::EndOfInput() { End(_queue); }

std::unique_ptr<Batch> BatchFlow::Take() { return Get(_queue); }

bool BatchFlow::Done(std::unique_ptr<Batch> batch) {
  std::unique_lock<std::mutex> lock(_mutex);
  const std::uint64_t sequence = batch->sequence;
  // With _next 10 and a window of 4, batches 10 to 13 enter and 14 waits.
  _turn.wait(lock, [this, sequence] { return _stopped || sequence < _next + _window; });
  if (_stopped) return false;
  _done.emplace(sequence, std::move(batch));
  _ready.notify_one();
  return true;
}

void BatchFlow::WorkerEnded() {
  std::lock_guard<std::mutex> lock(_mutex);
  ++_workers_ended;
  _ready.notify_one();
}

BatchFlow::Next BatchFlow::TakeInOrder(std::unique_ptr<Batch>& batch, std::size_t workers,
                                       std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(_mutex);
  const auto ready = [this, workers] {
    // A worker must call WorkerEnded after its last Done, or the end could be reported while a
    // batch is still to come.
    return _done.count(_next) != 0 || (_workers_ended == workers);
  };
  if (!_ready.wait_for(lock, wait, ready)) return kWaiting;
  const auto found = _done.find(_next);
  if (found == _done.end()) return kEnd;
  batch = std::move(found->second);
  _done.erase(found);
  ++_next;
  // Waiters hold different sequences, so waking just one could pick a batch still outside the
  // window.
  _turn.notify_all();
  return kBatch;
}

bool BatchFlow::Write(std::unique_ptr<Batch> batch) { return Put(_writes, std::move(batch)); }

void BatchFlow::EndOfWrites() { End(_writes); }

std::unique_ptr<Batch> BatchFlow::TakeWrite() { return Get(_writes); }

void BatchFlow::Stop() {
  std::lock_guard<std::mutex> lock(_mutex);
  _stopped = true;
  for (Lane* lane : {&_queue, &_writes}) {
    lane->space.notify_all();
    lane->filled.notify_all();
  }
  _turn.notify_all();
  _ready.notify_all();
}

}  // namespace engine
}  // namespace VORN
