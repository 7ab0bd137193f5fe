// Table encryption: one object per open table, shared by its data, memo and blob files.
//
// Encrypt and Decrypt work in place on whole buffers (a record, a memo or blob block, a
// check block), never change the length, and Decrypt undoes Encrypt. Each call stands
// alone: the same plain buffer always encrypts to the same bytes.
//
// Thread safety: an object is immutable after construction; calls may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace db::storage {

class Encryption {
 public:
  virtual ~Encryption() = default;
  virtual void Encrypt(std::uint8_t* buffer, std::size_t length) const = 0;
  virtual void Decrypt(std::uint8_t* buffer, std::size_t length) const = 0;
};

}  // namespace db::storage
