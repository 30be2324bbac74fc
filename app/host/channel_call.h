#pragma once

#include <QCoro/QCoroTask>

#include <string>

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

// What a runner call answered. Calls never raise; the caller reads the kind.
struct ChannelReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    engine::EncodableValue value;  // success
    std::string code;              // error
    std::string message;           // error
    engine::EncodableValue details;

    bool ok() const { return kind == Kind::success; }
};

// Calls a method on the runner and resumes on the UI thread with its answer. The channel must
// outlive the call.
QCoro::Task<ChannelReply> callMethod(engine::MethodChannel& channel, std::string method,
                                     engine::EncodableValue arguments = {});
// How many calls wait for their answer now.
int callsInFlight();
