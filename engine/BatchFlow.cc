#include "engine/BatchFlow.hh"

namespace VORN {
namespace engine {

bool BatchFlow::Push(std::unique_ptr<Batch> batch) {
  std::unique_lock<std::mutex> lock(_mutex);
  _space.wait(lock, [this] { return _stopped || _queue.size() < _capacity; });
  if (_stopped) return false;
  _queue.push_back(std::move(batch));
  _work.notify_one();
  return true;
}

void BatchFlow::EndOfInput() {
  std::lock_guard<std::mutex> lock(_mutex);
  _input_ended = true;
  _work.notify_all();
}

std::unique_ptr<Batch> BatchFlow::Take() {
  std::unique_lock<std::mutex> lock(_mutex);
  _work.wait(lock, [this] { return _stopped || !_queue.empty() || _input_ended; });
  if (_stopped || _queue.empty()) return nullptr;
  std::unique_ptr<Batch> batch = std::move(_queue.front());
  _queue.pop_front();
  _space.notify_one();
  return batch;
}

bool BatchFlow::Done(std::unique_ptr<Batch> batch) {
  std::unique_lock<std::mutex> lock(_mutex);
  const std::uint64_t sequence = batch->sequence;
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
    return _done.count(_next) != 0 || (_workers_ended == workers);
  };
  if (!_ready.wait_for(lock, wait, ready)) return kWaiting;
  const auto found = _done.find(_next);
  if (found == _done.end()) return kEnd;
  batch = std::move(found->second);
  _done.erase(found);
  ++_next;
  _turn.notify_all();
  return kBatch;
}

bool BatchFlow::Write(std::unique_ptr<Batch> batch) {
  std::unique_lock<std::mutex> lock(_mutex);
  _write_space.wait(lock, [this] { return _stopped || _writes.size() < _capacity; });
  if (_stopped) return false;
  _writes.push_back(std::move(batch));
  _writable.notify_one();
  return true;
}

void BatchFlow::EndOfWrites() {
  std::lock_guard<std::mutex> lock(_mutex);
  _writes_ended = true;
  _writable.notify_one();
}

std::unique_ptr<Batch> BatchFlow::TakeWrite() {
  std::unique_lock<std::mutex> lock(_mutex);
  _writable.wait(lock, [this] { return _stopped || !_writes.empty() || _writes_ended; });
  if (_stopped || _writes.empty()) return nullptr;
  std::unique_ptr<Batch> batch = std::move(_writes.front());
  _writes.pop_front();
  _write_space.notify_one();
  return batch;
}

void BatchFlow::Stop() {
  std::lock_guard<std::mutex> lock(_mutex);
  _stopped = true;
  _space.notify_all();
  _work.notify_all();
  _turn.notify_all();
  _ready.notify_all();
  _writable.notify_all();
  _write_space.notify_all();
}

}  // namespace engine
}  // namespace VORN
