// SystemParametersInfo's screen-saver switch over the desktop's
// org.freedesktop.ScreenSaver interface.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <mutex>

#include "platform/ui/winapp.h"

namespace {

const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";
constexpr int kTimeoutMs = 2000;

// Held for the whole of SystemParametersInfo, so a query never sees a half-done switch and two
// callers cannot both send Inhibit.
std::mutex g_lock;
bool g_inhibited = false;  // under g_lock
// The cookie Inhibit returned, sent back with UnInhibit; it means something only while g_inhibited
// is true.
uint32_t g_cookie = 0;

// The session bus when a screen saver answers on it.
bool Saver(QDBusConnection* bus) {
  // Fails without a Qt application, a connected session bus or a registered saver service; *bus is
  // written only on success.
  if (!QCoreApplication::instance()) return false;
  QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) return false;
  QDBusConnectionInterface* names = session.interface();
  if (!names || !names->isServiceRegistered(QString::fromLatin1(kService)).value()) return false;
  *bus = session;
  return true;
}

QDBusMessage Call(const char* method) {
  return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                        QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

}  // namespace

BOOL SystemParametersInfo(UINT action, UINT param, void* value, UINT) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Unconnected until Saver overwrites it; used only after Saver returned true.
  QDBusConnection bus(QString{});
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      if (!value) return FALSE;
      *static_cast<BOOL*>(value) = !g_inhibited && Saver(&bus) ? TRUE : FALSE;
      return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
      if (param) {
        if (!g_inhibited) return TRUE;
        // Cleared before the call, so whatever UnInhibit replies, a later TRUE returns at once.
        g_inhibited = false;
        if (!Saver(&bus)) return TRUE;  // the saver went away, and the inhibition with it
        QDBusMessage m = Call("UnInhibit");
        m << g_cookie;
        return bus.call(m, QDBus::Block, kTimeoutMs).type() == QDBusMessage::ReplyMessage;
      }
      // Holding off twice sends one Inhibit; without a saver nothing is held and FALSE is
      // returned.
      if (g_inhibited) return TRUE;
      if (!Saver(&bus)) return FALSE;
      {
        QDBusMessage m = Call("Inhibit");
        const QString app = QCoreApplication::applicationName();
        m << (app.isEmpty() ? QStringLiteral("winkel32") : app) << QStringLiteral("Copying audio");
        QDBusReply<uint32_t> reply = bus.call(m, QDBus::Block, kTimeoutMs);
        // An error reply or no answer within kTimeoutMs (2000 ms) leaves the saver not held.
        if (!reply.isValid()) return FALSE;
        g_cookie = reply.value();
        g_inhibited = true;
      }
      return TRUE;
    default:
      return FALSE;
  }
}
