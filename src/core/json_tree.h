// A JSON document built from a SAX reader's events with an explicit stack, so no depth costs native stack.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/wire.h"

namespace zf {

class JsonTree {
public:
    explicit JsonTree(Json& root) : root_(root) {}
    size_t depth() const { return stack_.size(); }
    void key(std::string k) { key_ = std::move(k); }
    // Places a value in the open container (or as the root) and returns where it stands.
    Json* put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        Json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    // Elements of the enclosing container do not move while this one is open.
    bool open(Json::value_t kind) {
        stack_.push_back(put(Json(kind)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

private:
    Json& root_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace zf
