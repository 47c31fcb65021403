import QtQuick

Rectangle {
    objectName: "stand-in-root"
    color: "#0d111b"
}
