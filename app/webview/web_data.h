#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// What the web views keep of an account: the cookies, storage and cache of the engine's named
// profiles. A sign-out marks them for deletion before anything else and clears what it can of
// the running engine; the folders themselves go at the next start of the app, before anything
// else and whether or not it shows a page (or before the engine loads, should that come first),
// since a running engine cannot drop its storage.
namespace web_data {

// How long a sign-out waits for the running engine to confirm its cookies gone.
inline constexpr int64_t kForgetCapMs = 10000;

// Stores the mark; false when it did not reach the disk (it then holds for this run).
bool markForWipe();

// With the engine loaded: closes the chat views and deletes every profile's cookies and cache;
// true once the engine confirmed the cookies gone. Without it: deletes the marked folders now.
QCoro::Task<bool> forgetLive();

// At the app's start and before the engine loads: deletes the profiles' folders when marked, then
// clears the mark. False with the reason when a folder could not go; the engine must not load
// over it.
bool wipeMarked(QString* error);

}  // namespace web_data
