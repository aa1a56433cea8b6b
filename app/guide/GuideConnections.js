.pragma library
// The central controller's presentation of every tool, from its connection overview, which
// changes whenever anything a presentation is made of does.
var tools = ["codexCLI", "codexDesktop", "claudeCLI", "cursor"]

function presentations(audio) {
    if (!audio) return {}
    var overview = audio.connectionOverview
    var all = overview && overview.presentations ? overview.presentations : {}
    var map = {}
    for (var i = 0; i < tools.length; ++i)
        map[tools[i]] = all[tools[i]] || {}
    return map
}
