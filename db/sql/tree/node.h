// The base of every node of an SQL statement tree, and Owned, the pointer through which a
// node owns its children.
//
// A tree is built by the parser, owned by whoever asked for it (later: the executable
// command), and changed by preparation (binding attaches columns, parameters and types;
// subqueries are split off and replaced). Every node can
//   - copy its whole subtree (Clone, or the copy constructor of its class),
//   - compare its whole subtree with another (Equals; the parsed tree of a printed statement
//     equals the tree that was printed),
//   - print the SQL text of its subtree (PrintSql, SqlText),
//   - be walked by a visitor, itself before its children, in the order they were written
//     (Walk, db/sql/tree/visitor.h).
//
// Ownership shows in the type: a node owns its children through Owned (a unique pointer that
// copies and compares the node it points to) or holds them by value; links that do not own
// (bound parameters, later the accessors of a context) are raw pointers to what the caller
// keeps alive.
//
// Invariants:
//  1. Clone returns a node of the same dynamic type that Equals the original.
//  2. Equals holds only between nodes of the same dynamic type.
//  3. The children ForEachChild reports are exactly the nodes the node owns, in written
//     order.
//
// Thread safety: a tree belongs to one thread at a time; const operations on a tree that no
// thread changes may run in parallel.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "db/sql/tree/visitor.h"

namespace db::sql {

class SyntaxNode {
 public:
  virtual ~SyntaxNode() = default;

  virtual std::unique_ptr<SyntaxNode> Clone() const = 0;
  virtual bool Equals(const SyntaxNode& other) const = 0;
  // Calls the visitor's overload for this node's class (not its children).
  virtual void Accept(SyntaxNodeVisitor& visitor) = 0;
  virtual void ForEachChild(const std::function<void(SyntaxNode&)>& visit) = 0;
  // Appends the node's SQL text.
  virtual void PrintSql(std::u16string& out) const = 0;

  // Nodes come from per-thread caches of node-sized blocks (node_memory.h).
  static void* operator new(std::size_t size);
  static void operator delete(void* node, std::size_t size) noexcept;

  std::u16string SqlText() const;
  // Visits this node, then walks each child.
  void Walk(SyntaxNodeVisitor& visitor);

  // Only the classes' own comparisons use this, for the part of a node that is its base;
  // compare whole nodes with Equals.
  friend bool operator==(const SyntaxNode&, const SyntaxNode&) = default;

 protected:
  SyntaxNode() = default;
  SyntaxNode(const SyntaxNode&) = default;
  SyntaxNode(SyntaxNode&&) = default;
  SyntaxNode& operator=(const SyntaxNode&) = default;
  SyntaxNode& operator=(SyntaxNode&&) = default;
};

// An owning pointer to a node of class T or a class derived from it, possibly null. Copying
// clones the node; comparing compares the nodes (two nulls are equal).
template <typename T>
class Owned {
 public:
  Owned() = default;
  Owned(std::nullptr_t) {}
  template <typename U>
  Owned(std::unique_ptr<U> node) : node_(std::move(node)) {}
  template <typename U>
  Owned(Owned<U>&& node) : node_(node.release()) {}

  Owned(const Owned& other) : node_(other.node_ ? CloneOf(*other.node_) : nullptr) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& other) {
    Owned copy(other);
    node_ = std::move(copy.node_);
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  ~Owned() = default;

  T* get() const { return node_.get(); }
  T& operator*() const { return *node_; }
  T* operator->() const { return node_.get(); }
  explicit operator bool() const { return node_ != nullptr; }
  std::unique_ptr<T> release() { return std::move(node_); }
  void reset(std::unique_ptr<T> node = nullptr) { node_ = std::move(node); }

  friend bool operator==(const Owned& a, const Owned& b) {
    if (!a.node_ || !b.node_) return !a.node_ && !b.node_;
    return a.node_->Equals(*b.node_);
  }

 private:
  static std::unique_ptr<T> CloneOf(const T& node) {
    return std::unique_ptr<T>(static_cast<T*>(node.Clone().release()));
  }

  std::unique_ptr<T> node_;
};

// What every concrete node class does the same way: copying, comparing and accepting a
// visitor. A class Derived that derives from Base (SyntaxNode, or another node class) derives
// from NodeOf<Derived, Base> and compares its members with a defaulted operator==.
template <typename Derived, typename Base = SyntaxNode>
class NodeOf : public Base {
 public:
  using Base::Base;

  std::unique_ptr<SyntaxNode> Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  bool Equals(const SyntaxNode& other) const override {
    return typeid(*this) == typeid(other) &&
           static_cast<const Derived&>(*this) == static_cast<const Derived&>(other);
  }
  void Accept(SyntaxNodeVisitor& visitor) override { visitor.Visit(static_cast<Derived&>(*this)); }

  friend bool operator==(const NodeOf&, const NodeOf&) = default;
};

template <typename T, typename... Args>
Owned<T> MakeOwned(Args&&... args) {
  return Owned<T>(std::make_unique<T>(std::forward<Args>(args)...));
}

}  // namespace db::sql
