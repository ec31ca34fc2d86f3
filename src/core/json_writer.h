// A streaming JSON writer: output leaves in chunks, so a large result is never held whole.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zf {

class JsonWriter {
public:
    using Sink = std::function<void(std::string_view)>;
    // With a sink the buffer is handed over whenever it passes chunkSize; without one it just grows.
    explicit JsonWriter(Sink sink = {}, size_t chunkSize = 32 * 1024) : sink_(std::move(sink)), chunk_(chunkSize) {}

    void beginObject() { sep(); buf_ += '{'; first_ = true; }
    void endObject() { buf_ += '}'; first_ = false; maybeFlush(); }
    void beginArray() { sep(); buf_ += '['; first_ = true; }
    void endArray() { buf_ += ']'; first_ = false; maybeFlush(); }
    void key(std::string_view k) { sep(); quoted(k); buf_ += ':'; first_ = true; }

    void null() { sep(); buf_ += "null"; }
    void boolean(bool b) { sep(); buf_ += b ? "true" : "false"; }
    void integer(int64_t v);
    void number(double v);  // non-finite numbers become null
    void rawNumber(std::string_view digits) { sep(); buf_ += digits; }
    void string(std::string_view s) { sep(); quoted(s); maybeFlush(); }
    void raw(std::string_view json) { sep(); buf_ += json; maybeFlush(); }

    void flush();
    std::string& buffer() { return buf_; }
    std::string take() { std::string s; s.swap(buf_); return s; }

private:
    void sep() { if (!first_) buf_ += ','; first_ = false; }
    void quoted(std::string_view s);
    void maybeFlush() { if (sink_ && buf_.size() >= chunk_) flush(); }

    Sink sink_;
    size_t chunk_;
    std::string buf_;
    bool first_ = true;
};

}  // namespace zf
