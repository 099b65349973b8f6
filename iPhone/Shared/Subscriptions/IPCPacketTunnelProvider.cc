/*
 * Carries the network extension's side of its XPC link to the containing app. start posts listener
 * creation to the serial queue. The listener thread then calls shouldAcceptNewConnection, which
 * checks the peer's signature, installs the end handlers and posts the rest of the admission to
 * the queue. That queued step sets currentConnection_ and lastAdmitted_ and answers the pending
 * start completion. Each send (status, toggle status, log line, stop) is posted to the queue and
 * asks ConnectedChannel for a proxy, dropping the message when there is none. Connection-end
 * handlers post Disconnect, which acts only for the last admitted connection; only the delegate
 * lives outside the queue, under its own mutex.
 */
#include "iPhone/Shared/Subscriptions/IPCPacketTunnelProvider.h"

#include <utility>

#include "Shared/Logging/LogMessage.h"
#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Subscriptions/Analytics/Log.h"
#include "platform/security/code_signing/requirement.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_peer_signature.h"

using analytics::Log;
using platform::XPCConnection;
using platform::XPCMessage;
using platform::XPCValue;

namespace {

// A requirement-language string: quoted, with quotes and backslashes escaped.
std::string Quoted(absl::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Each quote or backslash gets a backslash before it, so a"b becomes "a\"b" and cannot close
    // the string early.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

const std::shared_ptr<IPCPacketTunnelProvider>&
IPCPacketTunnelProvider::sharedInstance() {
  // Allocated once and never deleted, so the instance survives static destruction at exit;
  // function-local static initialization runs only once even with concurrent callers.
  static const auto* const instance = [] {
    // The installed registry, below the system root of a relocated system.
    Settings settings;
    settings.signing_registry_path =
        platform::SystemPath(platform::kSigningRegistryPath);
    return new std::shared_ptr<IPCPacketTunnelProvider>(
        Create(std::move(settings)));
  }();
  return *instance;
}

std::shared_ptr<IPCPacketTunnelProvider> IPCPacketTunnelProvider::Create(
    Settings settings) {
  // The constructor is private, so std::make_shared cannot reach it; the object is built with new
  // instead.
  return std::shared_ptr<IPCPacketTunnelProvider>(
      new IPCPacketTunnelProvider(std::move(settings)));
}

// onQueue_ is built from *queue_, so queue_ must stay declared before onQueue_ in the class.
IPCPacketTunnelProvider::IPCPacketTunnelProvider(Settings settings)
    : settings_(std::move(settings)),
      queue_(platform::SerialQueue::Create(std::string(kQueueLabel))),
      onQueue_(*queue_) {}

IPCPacketTunnelProvider::~IPCPacketTunnelProvider() {
  // The listener thread offers connections to a weak delegate, so nothing
  // reaches this object once it is going; the connection ends with it, and so
  // does the listener, which could admit nobody any more.
  if (currentConnection_ != nullptr) {
    // Handlers are cleared before invalidating, so tearing down the connection does not run
    // OnConnectionEnded for it.
    currentConnection_->setInvalidationHandler(nullptr);
    currentConnection_->setInterruptionHandler(nullptr);
    currentConnection_->invalidate();
  }
  // The listener may have been dropped from listener_ by Disconnect yet still be alive; the weak
  // pointer reaches it then.
  if (auto listener = lastListener_.lock()) listener->invalidate();
}

void IPCPacketTunnelProvider::setDelegate(
    std::shared_ptr<SUBSZarnIPCPacketTunnelProviderDelegate> delegate) {
  // Declared before the lock, so the old delegate is destroyed after the lock is released, outside
  // delegate_mu_.
  std::shared_ptr<SUBSZarnIPCPacketTunnelProviderDelegate> previous;
  absl::MutexLock lock(&delegate_mu_);
  previous = std::move(delegate_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<SUBSZarnIPCPacketTunnelProviderDelegate>
IPCPacketTunnelProvider::delegate() const {
  absl::MutexLock lock(&delegate_mu_);
  // Returns a strong copy, so the caller can use the delegate without holding the lock.
  return delegate_;
}

void IPCPacketTunnelProvider::start(
    std::string machServiceName,
    std::weak_ptr<SUBSZarnIPCClientChannel> channel,
    ListenCompletion completion) {
  // Capturing a strong self keeps the provider alive until the queued work runs.
  queue_->Async([self = shared_from_this(), name = std::move(machServiceName),
                 channel = std::move(channel),
                 completion = std::move(completion)]() mutable {
    self->onQueue_.AssertOnQueue();
    // A repeated start only logs; its channel and completion are discarded and the completion is
    // never called.
    if (self->listener_ != nullptr) {
      Log::info([] {
        return logging::LogMessage("ZarnLog listener already started");
      });
      return;
    }
    self->channel_ = std::move(channel);
    // Kept until the first connection admitted after this start answers it, or until listening
    // fails just below.
    self->listenCompletion_ = std::move(completion);
    std::shared_ptr<platform::XPCListener> listener =
        platform::XPCListener::Create(std::move(name));
    listener->setDelegate(self);
    if (platform::ErrorPtr error = listener->resume(); error != nullptr) {
      Log::error([&] {
        logging::LogStringInterpolation text(1, 1);
        text.appendLiteral("ZarnLog Failed to listen: ");
        text.appendInterpolation(error->localized_description());
        return logging::LogMessage(std::move(text));
      });
      // Nothing is listening, so the channel is released and listener_ stays null; a later start
      // may try again.
      self->channel_.reset();
      // The start waits for this answer: without a listener no app ever
      // connects to run it.
      ListenCompletion failed = std::move(self->listenCompletion_);
      // A moved-from std::function is in a valid but unspecified state, so it is emptied
      // explicitly; the completion then runs once.
      self->listenCompletion_ = nullptr;
      if (failed) failed(std::move(error));
      return;
    }
    // listener_ marks the provider as started; lastListener_ keeps reaching the listener after
    // Disconnect drops it.
    self->listener_ = listener;
    self->lastListener_ = listener;
  });
}

bool IPCPacketTunnelProvider::IsContainingApp(
    const XPCConnection& connection) const {
  // When set, the hook decides alone and no signature is read.
  if (settings_.admits_peer) return settings_.admits_peer(connection);
  // The app must be signed by the extension's own team: an extension
  // without a team of its own admits nobody.
  platform::CodeSigning signing(settings_.signing_registry_path);
  platform::Code self;
  platform::SigningInformation information;
  // Any failure to read the extension's own signature, or an empty team, rejects the peer.
  if (signing.CopySelf(&self) != platform::kErrSecSuccess ||
      signing.CopySigningInformation(self, platform::kSecCSSigningInformation,
                                     &information) !=
          platform::kErrSecSuccess ||
      information.team_identifier.empty()) {
    return false;
  }
  platform::Requirement requirement;
  // With the default identifier and a team T1, the text reads: anchor trusted and identifier
  // "com.vantor.lumora" and certificate leaf[subject.OU] = "T1".
  const std::string text = absl::StrCat("anchor trusted and identifier ",
                                        Quoted(settings_.app_identifier),
                                        " and certificate leaf[subject.OU] = ",
                                        Quoted(information.team_identifier));
  if (platform::Requirement::Create(text, &requirement) !=
      platform::kErrSecSuccess) {
    return false;
  }
  return platform::CheckPeerCodeSignature(connection, signing, requirement)
      .ok();
}

bool IPCPacketTunnelProvider::shouldAcceptNewConnection(
    const std::shared_ptr<XPCConnection>& connection) {
  // A rejected connection is returned false before anything is configured on it.
  if (!IsContainingApp(*connection)) return false;
  connection->setExportedInterface(SUBSZarnIPCClientChannelInterface());
  connection->setRemoteObjectInterface(SUBSZarnIPCServerChannelInterface());
  // Both handlers hold weak pointers, so they neither keep the provider nor the connection alive,
  // while still naming which connection ended.
  std::weak_ptr<IPCPacketTunnelProvider> weak = weak_from_this();
  // The handlers say which connection ended: only the current one counts.
  std::weak_ptr<XPCConnection> ended = connection;
  connection->setInvalidationHandler([weak, ended] {
    if (auto self = weak.lock()) {
      self->OnConnectionEnded("invalidationHandler", ended);
    }
  });
  connection->setInterruptionHandler([weak, ended] {
    if (auto self = weak.lock()) {
      self->OnConnectionEnded("interruptionHandler", ended);
    }
  });
  // Resume is deferred to the queue, so the exported object is in place before the connection is
  // resumed.
  queue_->Async([self = shared_from_this(), connection] {
    self->onQueue_.AssertOnQueue();
    // channel_ is weak: if its owner is gone, the app is still admitted, only with nothing
    // exported.
    if (auto channel = self->channel_.lock()) {
      connection->setExportedObject(ExportClientChannel(channel));
    }
    // A newer connection replaces the current one without invalidating it; the older one's later
    // end is ignored by Disconnect.
    self->currentConnection_ = connection;
    self->lastAdmitted_ = connection;
    connection->resume();
    // Only the first connection after a start finds a pending completion; later ones skip this.
    if (self->listenCompletion_) {
      ListenCompletion completion = std::move(self->listenCompletion_);
      self->listenCompletion_ = nullptr;
      completion(nullptr);
    }
  });
  // Acceptance is reported to the listener before the queued admission has run.
  return true;
}

void IPCPacketTunnelProvider::OnConnectionEnded(
    const char* which, std::weak_ptr<XPCConnection> ended) {
  // Logged on the handler's thread; the state change itself happens on the queue.
  Log::info([which] {
    logging::LogStringInterpolation text(2, 1);
    text.appendLiteral("ZarnLog IPCPacketTunnelProvider's ");
    text.appendInterpolation(std::string(which));
    text.appendLiteral(" is called");
    return logging::LogMessage(std::move(text));
  });
  queue_->Async([self = shared_from_this(), ended = std::move(ended)] {
    self->onQueue_.AssertOnQueue();
    self->Disconnect(ended);
  });
}

void IPCPacketTunnelProvider::Disconnect(
    const std::weak_ptr<XPCConnection>& ended) {
  // An earlier connection of the app (a relaunch, a second connection) that
  // ends says nothing about the one in use. The current one counts also
  // after a failed send has cleared it.
  const bool current =
      !ended.owner_before(lastAdmitted_) && !lastAdmitted_.owner_before(ended);
  if (!current) return;
  // The delegate is copied under its mutex and called without it, on the queue.
  if (auto delegate = this->delegate()) delegate->appDidDisconnectedFrom(this);
  currentConnection_ = nullptr;
  // Dropped, not invalidated: it keeps admitting the app, and keeps the
  // channel to export to it, so that an app started again reaches the tunnel.
  listener_ = nullptr;
}

std::shared_ptr<platform::XPCRemoteObjectProxy>
IPCPacketTunnelProvider::ConnectedChannel() {
  // No connection gives null after logging; callers only log or skip the send.
  if (currentConnection_ == nullptr) {
    Log::error([] {
      return logging::LogMessage("ZarnLog Containing app isn't running");
    });
    return nullptr;
  }
  std::weak_ptr<IPCPacketTunnelProvider> weak = weak_from_this();
  // The error handler holds the failing connection weakly, so it can tell whether that connection
  // is still current.
  std::weak_ptr<XPCConnection> failed = currentConnection_;
  auto proxy = currentConnection_->remoteObjectProxyWithErrorHandler(
      [weak, failed](platform::ErrorPtr error) {
        Log::error([&] {
          logging::LogStringInterpolation text(1, 1);
          text.appendLiteral(
              "ZarnLog Failed to connect to the containing app: ");
          // The handler may get a null error, which logs an empty reason.
          text.appendInterpolation(error != nullptr
                                       ? error->localized_description()
                                       : std::string());
          return logging::LogMessage(std::move(text));
        });
        // The provider may already be gone when the error arrives.
        auto self = weak.lock();
        if (self == nullptr) return;
        self->queue_->Async([self, failed] {
          self->onQueue_.AssertOnQueue();
          // Only the connection that failed is dropped, not a newer one.
          if (self->currentConnection_ == nullptr ||
              self->currentConnection_ != failed.lock()) {
            return;
          }
          self->currentConnection_->invalidate();
          self->currentConnection_ = nullptr;
        });
      });
  // A proxy that does not speak the server-channel protocol is treated like no app.
  if (!proxy->ConformsToProtocol(kSUBSZarnIPCServerChannel)) {
    Log::error([] {
      return logging::LogMessage(
          "ZarnLog Failed to create a remote object proxy for the app");
    });
    return nullptr;
  }
  return proxy;
}

void IPCPacketTunnelProvider::statusDidChange(std::string data) {
  queue_->Async([self = shared_from_this(), data = std::move(data)]() mutable {
    self->onQueue_.AssertOnQueue();
    if (auto proxy = self->ConnectedChannel()) {
      // The status record travels as opaque data; nothing here reads it.
      proxy->Send(XPCMessage{"statusDidChangeTo:", {XPCValue::Data(data)}});
      return;
    }
    // Follows the "isn't running" or proxy error line that ConnectedChannel already logged.
    Log::info([] {
      return logging::LogMessage(
          "ZarnLog statusDidChange failed because app is no longer connected");
    });
  });
}

void IPCPacketTunnelProvider::toggleStatusDidChange(std::string data) {
  queue_->Async([self = shared_from_this(), data = std::move(data)]() mutable {
    self->onQueue_.AssertOnQueue();
    if (auto proxy = self->ConnectedChannel()) {
      proxy->Send(
          XPCMessage{"toggleStatusDidChangeTo:", {XPCValue::Data(data)}});
      return;
    }
    Log::info([] {
      return logging::LogMessage(
          "ZarnLog toggleStatusDidChange failed because app is no longer "
          "connected");
    });
  });
}

void IPCPacketTunnelProvider::didGetNewLog(std::string line) {
  queue_->Async([self = shared_from_this(), line = std::move(line)]() mutable {
    self->onQueue_.AssertOnQueue();
    // No extra line when dropped: only ConnectedChannel's own log marks a lost log line.
    if (auto proxy = self->ConnectedChannel()) {
      proxy->Send(XPCMessage{"didGetNewLog:", {XPCValue::String(line)}});
    }
  });
}

void IPCPacketTunnelProvider::stop() {
  queue_->Async([self = shared_from_this()] {
    self->onQueue_.AssertOnQueue();
    // The app hears "providerWillStop" before its connection is torn down.
    if (auto proxy = self->ConnectedChannel()) {
      proxy->Send(XPCMessage{"providerWillStop", {}});
    }
    if (self->currentConnection_ != nullptr) {
      // Clearing the handlers first means invalidating runs no Disconnect. So unlike the app going
      // away, the delegate is not told and listener_ is kept.
      self->currentConnection_->setInterruptionHandler(nullptr);
      self->currentConnection_->setInvalidationHandler(nullptr);
      self->currentConnection_->invalidate();
      self->currentConnection_ = nullptr;
    }
  });
}

void IPCPacketTunnelProvider::Flush() {
  // An empty block run synchronously on the serial queue returns only after every earlier block
  // has run; it must not be called from the queue itself.
  queue_->Sync([] {});
}

bool IPCPacketTunnelProvider::HasListener() {
  bool has = false;
  // Read on the queue, so work posted before this call is already reflected.
  queue_->Sync([&] {
    onQueue_.AssertOnQueue();
    has = listener_ != nullptr;
  });
  return has;
}

bool IPCPacketTunnelProvider::HasConnection() {
  bool has = false;
  queue_->Sync([&] {
    onQueue_.AssertOnQueue();
    has = currentConnection_ != nullptr;
  });
  return has;
}
