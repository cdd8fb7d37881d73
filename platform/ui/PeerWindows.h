// Windows that another process of the same user can find and send messages
// to: the single-instance hand-off. A window is offered to peers under its
// class name and caption through a socket in the per-user runtime folder
// (GetUserRuntimeFolder). Binding that socket is the claim: of two processes
// that start together only one gets it. A socket whose owner no longer
// answers is stale and is replaced.
#pragma once

#include "platform/ui/WinUser.h"

// Claims (class, caption) for this process; true when it holds the claim
// (now or from before), false when a live peer holds it or the runtime
// folder is unusable. Connections wait, unanswered, until a window is
// published under the claim.
bool ClaimPeerWindow(const char* className, const char* caption);
// Publishes a window of this process under the claim (claiming first when
// needed): messages sent by peers then run its procedure on the UI thread.
bool PublishPeerWindow(HWND hwnd, const char* className, const char* caption);
// Drops the claim: closes and removes the socket. For the end of the run
// and for tests.
void WithdrawPeerWindow(const char* className, const char* caption);

// A window of this process published under (class, caption), else the
// window a live peer publishes under them (a handle for SendMessage), else
// null.
HWND FindWindow(const char* className, const char* caption);

// True for a handle FindWindow gave for a peer's window.
bool IsPeerWindowHandle(HWND hwnd);
// Sends a message to a peer's window and waits at most the reply time for
// its result (0 when it does not answer). Used by SendMessage.
LRESULT SendPeerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// How long a sender waits for a peer (default 10 s).
void SetPeerReplyTimeout(DWORD ms);

// True while the UI thread runs a message that came from another process.
bool InPeerSendMessage();
