import QtQuick
import QtQuick.Controls.Basic
import "ConnectionFields.js" as ConnectionFields
import Quorvin.Interface

// A tool's connect button for the guide: starts or retries the tool's connection, or is absent.
// It carries no identifier or style of its own; the guide places and styles it.
Button {
    id: button
    Accessible.onPressAction: button.clicked()
    required property QtObject audio
    required property string tool

    readonly property string title: MenuTables.connectButtonTitle(tool, ConnectionFields.of(audio))
    visible: title.length > 0
    text: Texts.localize(title)
    onClicked: {
        switch (tool) {
        case "codexCLI": audio.connectCodexCLI(""); break
        case "codexDesktop": audio.installDesktopConnection(); break
        case "claudeCLI": audio.setClaudeCodeIntegrationEnabled(true, ""); break
        case "cursor": audio.setCursorIntegrationEnabled(true); break
        }
    }
}
