import QtQuick 2.14
import QtQuick.Controls 1.4
import QtWebEngine 1.10

// The web view's context menu: the editing actions, each shown and enabled by what the page
// reports at the request. The web window loads it on the first request only.
Menu {
    id: m_contextMenu

    property WebEngineView m_webView
    property bool m_editable: false
    property bool m_selected: false
    property int m_editFlags: 0

    MenuItem {
        text: qsTr("Undo")
        shortcut: StandardKey.Undo
        visible: m_contextMenu.m_editable
        enabled: (m_contextMenu.m_editFlags & ContextMenuRequest.CanUndo) !== 0
        onTriggered: m_contextMenu.m_webView.triggerWebAction(WebEngineView.Undo)
    }
    MenuItem {
        text: qsTr("Redo")
        shortcut: StandardKey.Redo
        visible: m_contextMenu.m_editable
        enabled: (m_contextMenu.m_editFlags & ContextMenuRequest.CanRedo) !== 0
        onTriggered: m_contextMenu.m_webView.triggerWebAction(WebEngineView.Redo)
    }
    MenuSeparator {
        visible: m_contextMenu.m_editable
    }
    MenuItem {
        text: qsTr("Cut")
        shortcut: StandardKey.Cut
        visible: m_contextMenu.m_editable
        enabled: m_contextMenu.m_selected && m_contextMenu.m_editable
        onTriggered: m_contextMenu.m_webView.triggerWebAction(WebEngineView.Cut)
    }
    MenuItem {
        text: qsTr("Copy")
        shortcut: StandardKey.Copy
        visible: m_contextMenu.m_selected || m_contextMenu.m_editable
        enabled: m_contextMenu.m_selected || (m_contextMenu.m_editFlags & ContextMenuRequest.CanCopy) !== 0
        onTriggered: m_contextMenu.m_webView.triggerWebAction(WebEngineView.Copy)
    }
    MenuItem {
        text: qsTr("Paste")
        shortcut: StandardKey.Paste
        visible: m_contextMenu.m_editable
        enabled: true
        onTriggered: m_contextMenu.m_webView.triggerWebAction(WebEngineView.Paste)
    }
    MenuItem {
        text: qsTr("Select all")
        shortcut: StandardKey.SelectAll
        visible: m_contextMenu.m_editable
        enabled: m_contextMenu.m_editable
        onTriggered: m_contextMenu.m_webView.triggerWebAction(WebEngineView.SelectAll)
    }
}
