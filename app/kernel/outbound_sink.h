#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// Where a scheme's reader puts an outbound's members, in order: a JSON object (one outbound on
// its own), or straight into the document's text (a whole line list), where building and freeing
// thousands of small objects would cost more than writing them.
class OutboundSink {
  public:
    virtual ~OutboundSink() = default;
    virtual void text(const char* key, std::string value) = 0;
    virtual void integer(const char* key, qint64 value) = 0;
    virtual void flag(const char* key, bool value) = 0;
    virtual void list(const char* key, std::vector<std::string> items) = 0;

    // Noted with the server, so a line without one is refused once its reader is done (a reader's
    // own failure found later still wins).
    bool serverBlank = false;
};

// Members into an ordered JSON object.
class JsonOutboundSink final : public OutboundSink {
  public:
    using Json = nlohmann::ordered_json;
    JsonOutboundSink();
    void text(const char* key, std::string value) override;
    void integer(const char* key, qint64 value) override;
    void flag(const char* key, bool value) override;
    void list(const char* key, std::vector<std::string> items) override;
    Json take() { return std::move(m_object); }

  private:
    Json m_object;
};

// Writes JSON as nlohmann's dump(2) does, appended to a UTF-8 text. Objects, lists and plain
// scalars are written here; a text that needs escaping or a real number goes through nlohmann's
// own serializer, which spends most of its time checking every byte.
class DocumentWriter {
  public:
    using Json = nlohmann::ordered_json;
    explicit DocumentWriter(std::string& out);

    void write(const Json& value, unsigned indent);
    void writeText(std::string_view text, unsigned indent);
    std::string& out() { return m_out; }

  private:
    std::string& m_out;
    nlohmann::detail::serializer<Json> m_serializer;
};

// Members straight into the document: one outbound object at the given indentation, as the
// writer would write the same object built as JSON. The object has at least one member.
class TextOutboundSink final : public OutboundSink {
  public:
    TextOutboundSink(DocumentWriter& writer, unsigned indent);
    void text(const char* key, std::string value) override;
    void integer(const char* key, qint64 value) override;
    void flag(const char* key, bool value) override;
    void list(const char* key, std::vector<std::string> items) override;
    // Closes the object.
    void finish();

  private:
    void member(const char* key);

    DocumentWriter& m_writer;
    std::string& m_out;
    unsigned m_indent;
    bool m_first = true;
};
