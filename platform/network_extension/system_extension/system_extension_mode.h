#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_SYSTEM_EXTENSION_MODE_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_SYSTEM_EXTENSION_MODE_H_

namespace platform {

// The system's side of a network extension process.
class NEProvider {
 public:
  // Makes this process a packet-tunnel system extension, as the system does
  // for the extension it starts: reads the main bundle's Info.plist (the
  // dictionary "NetworkExtension" with "NEMachServiceName" and
  // "NEProviderClasses", whose "packet-tunnel" names the principal provider
  // class registered with provider_class.h), makes the tunnel's packet flow
  // and the provider, and serves the containing app's start and stop
  // requests on the service TunnelSessionServiceName(NEMachServiceName)
  // (tunnel_session_protocol.h). Returns at once; the work runs on threads of
  // its own and the process ends when the tunnel has stopped or was
  // cancelled, or when the app that started it went away.
  //
  // The packet flow is a TUN device when the process runs as root in a
  // network namespace of its own (tun_interface.h) and /dev/net/tun
  // opens; the tunnel settings are applied to it, and its DNS servers go to
  // /etc/resolv.conf when that is a namespace's own file mounted over the
  // machine's (as `ip netns exec` does). Otherwise one line on standard error
  // says why, and the packets stay in a flow in memory, where the system
  // plays the device on the app's request.
  //
  // When the process dies of a fatal signal, the system leaves a crash
  // report in SystemCrashReportFolder() named after the extension's bundle
  // (crash_report_writer.h). A start that fails ends the process, as a
  // cancelled tunnel does. The services of the process admit only the user
  // whose app asked for the start, and root (XPCServicesOwner).
  //
  // VT_SYSTEM_ROOT in the environment relocates the system's files (the XPC
  // services, the signing registry and the crash reports) as ScopedSystemRoot
  // does.
  static void startSystemExtensionMode();
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_SYSTEM_EXTENSION_MODE_H_
