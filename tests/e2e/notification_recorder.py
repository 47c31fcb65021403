#!/usr/bin/python3
"""A desktop notification service (org.freedesktop.Notifications) on a
session bus the test runs, that shows nothing and notes every notification
it is sent as one JSON line: {"app", "replaces", "summary", "body"}.

    notification_recorder.py BUS_ADDRESS RECORD_FILE

Prints "ready" once it owns the name. Runs with Debian's python3 (GLib's
D-Bus through python3-gi, which pyatspi brings)."""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    address, record = sys.argv[1], sys.argv[2]
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    last_id = [0]

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, _icon, summary, body, _actions, _hints, _timeout = parameters.unpack()
            with open(record, "a", encoding="utf-8") as notes:
                notes.write(json.dumps({"app": app, "replaces": replaces, "summary": summary, "body": body},
                                       ensure_ascii=False) + "\n")
            last_id[0] += 1
            invocation.return_value(GLib.Variant("(u)", (replaces or last_id[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "quorix-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(connection, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
