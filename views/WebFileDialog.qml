import QtQuick 2.14
import QtQuick.Dialogs 1.3

// The one file dialog that answers the page's file-chooser requests; the web window loads it on
// the first request only.
FileDialog {
    selectMultiple: true
    nameFilters: []
}
