// A FIFO of float samples in one contiguous run: appends at the back, takes from the front,
// and keeps its capacity, so steady-state passes allocate nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace recorder_capture {

class SampleFifo {
  public:
    explicit SampleFifo(std::size_t capacity = 0) { data_.reserve(capacity); }

    std::size_t size() const { return data_.size() - head_; }
    bool empty() const { return size() == 0; }
    const float* begin() const { return data_.data() + head_; }
    const float* end() const { return data_.data() + data_.size(); }
    float operator[](std::size_t i) const { return data_[head_ + i]; }
    float front() const { return data_[head_]; }

    void append(const float* samples, std::size_t count) {
        compact();
        data_.insert(data_.end(), samples, samples + count);
    }
    void push_back(float sample) { append(&sample, 1); }
    // Makes room for `count` more samples at the back and returns where they go.
    float* extend(std::size_t count) {
        compact();
        std::size_t old = data_.size();
        data_.resize(old + count);
        return data_.data() + old;
    }
    // Puts `count` zero samples in front of the oldest ones.
    void prepend_silence(std::size_t count) {
        if (count <= head_) {
            head_ -= count;
            std::fill(data_.begin() + std::ptrdiff_t(head_),
                      data_.begin() + std::ptrdiff_t(head_ + count), 0.0f);
            return;
        }
        data_.insert(data_.begin() + std::ptrdiff_t(head_), count - head_, 0.0f);
        std::fill(data_.begin(), data_.begin() + std::ptrdiff_t(head_), 0.0f);
        head_ = 0;
    }
    // Gives back the unused tail of the last extend.
    void shrink_back(std::size_t count) { data_.resize(data_.size() - count); }
    void clear() {
        data_.clear();
        head_ = 0;
    }
    // Removes the `count` oldest samples (all of them when fewer are held).
    void drop_front(std::size_t count) {
        head_ += count < size() ? count : size();
        if (head_ == data_.size()) clear();
    }

  private:
    // Moves the held samples to the start once the consumed part is the larger one.
    void compact() {
        if (head_ == 0 || head_ < size()) return;
        data_.erase(data_.begin(), data_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }

    std::vector<float> data_;
    std::size_t head_ = 0;
};

}  // namespace recorder_capture
