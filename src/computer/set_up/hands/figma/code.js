// dovrik's pane in a Figma file: the page (ui.html) talks to dovrik; this side reads and changes the file for it.
figma.showUI(__html__, { width: 380, height: 600, title: "dovrik" });

function describe(node) {
  return { id: node.id, name: node.name, type: node.type };
}

function where() {
  return {
    file: figma.root.name,
    page: figma.currentPage.name,
    selection: figma.currentPage.selection.map(describe),
  };
}

figma.on("selectionchange", function () {
  figma.ui.postMessage({ kind: "where", where: where() });
});

figma.ui.onmessage = async function (message) {
  if (!message || typeof message !== "object") return;
  if (message.kind === "where") {
    figma.ui.postMessage({ kind: "where", where: where(), id: message.id });
  } else if (message.kind === "rename" && typeof message.name === "string") {
    const node = await figma.getNodeByIdAsync(message.node);
    if (node) node.name = message.name;
    figma.ui.postMessage({ kind: "done", id: message.id, found: !!node });
  } else if (message.kind === "close") {
    figma.closePlugin();
  }
};
