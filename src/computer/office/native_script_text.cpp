// The script the apps run for a read or an edit (JavaScript for Automation). It answers one line of JSON.
#include "computer/office/native_script.h"

namespace dovrik::computer::office {

// The run function takes its arguments by position: verb, app name, path, ops text and the quit
// word. It looks for an open document with exactly that path, and otherwise opens the file and
// polls up to 100 times, 0.2 seconds apart, about 20 seconds of waiting. Only a document that was
// already open can count as unsaved. An edit then stops before its editor runs, since saving would
// also write the user's pending changes; a read goes ahead and reports the flag.
const std::string_view kNativeScript = R"JS(
function Refused(message) { this.message = message; }
function refuse(message) { throw new Refused(message); }
function clean(t) { return t == null ? "" : String(t).replace(/\r\n|\r|\u2028|\u2029/g, "\n"); }
function two(n) { return (n < 10 ? "0" : "") + n; }
function cellValue(v) {
  if (v === undefined || v === null || v === "") return null;
  if (v instanceof Date) {
    var d = v.getFullYear() + "-" + two(v.getMonth() + 1) + "-" + two(v.getDate());
    if (v.getHours() !== 0 || v.getMinutes() !== 0) d += " " + two(v.getHours()) + ":" + two(v.getMinutes());
    return d;
  }
  if (typeof v === "number" || typeof v === "boolean") return v;
  return clean(v);
}
function typed(text) {
  if (text.charAt(0) === "=") return text;
  if (text.trim() !== "") { var n = Number(text.replace(/,/g, "")); if (!isNaN(n)) return n; }
  return text;
}
function once(text, old) { var at = text.indexOf(old); return at >= 0 && text.indexOf(old, at + 1) < 0; }
function replaced(text, old, repl) {
  if (old === "") return repl;
  var at = text.indexOf(old);
  return text.slice(0, at) + repl + text.slice(at + old.length);
}
function tableOf(t, withFormulas) {
  var rows = t.rowCount(), cols = t.columnCount(), cells = t.cells(), values = [], formulas = [];
  for (var i = 0; i < cells.length; i++) {
    values.push(cellValue(cells[i].value()));
    if (withFormulas) { var f = cells[i].formula(); formulas.push(f ? clean(f) : null); }
  }
  var out = { name: clean(t.name()), rows: rows, cols: cols, values: values };
  if (withFormulas) out.formulas = formulas;
  return out;
}
function cellText(c) { var f = c.formula(); if (f) return clean(f); var v = cellValue(c.value());
    return v === null ? "" : String(v); }
function boxes(slide) {
  var seen = [], out = [], items = slide.textItems();
  for (var i = 0; i < items.length; i++) {
    var p = items[i].position(), key = [p.x, p.y, items[i].width(), items[i].height()].join(",");
    if (seen.indexOf(key) >= 0) continue;
    seen.push(key); out.push(items[i]);
  }
  return out;
}
var readers = {
  Keynote: function (app, doc) {
    var slides = doc.slides(), out = [];
    for (var i = 0; i < slides.length; i++) {
      var s = slides[i], items = boxes(s), tables = s.tables(), read = [];
      for (var j = 0; j < tables.length; j++) read.push(tableOf(tables[j], false));
      out.push({ skipped: s.skipped(), items: items.map(function (b) { return clean(b.objectText()); }),
                 notes: clean(s.presenterNotes()), tables: read, pictures: s.images().length });
    }
    return { slides: out };
  },
  Pages: function (app, doc) {
    if (!doc.documentBody())
      refuse("This is a page-layout document: its words are in boxes, not a body. " +
             "It is read and changed in Pages.");
    return { paragraphs: doc.bodyText.paragraphs().map(clean) };
  },
  Numbers: function (app, doc) {
    return { sheets: doc.sheets().map(function (sh) {
      return { name: clean(sh.name()), tables: sh.tables().map(function (t) { return tableOf(t, true); }) };
    }) };
  }
};
function docIndex(app, doc) {
  var docs = app.documents();
  for (var k = 0; k < docs.length; k++) if (docs[k].id() === doc.id()) return k + 1;
  return 1;
}
// Keynote's own move and make commands, as one line of AppleScript built from whole numbers alone.
function keynoteScript(line) {
  var me = Application.currentApplication();
  me.includeStandardAdditions = true;
  me.runScript(line, { in: "AppleScript" });
}
var editors = {
  Keynote: function (app, doc, ops) {
    var count = doc.slides().length, applied = [];
    function slideAt(n) { if (n < 1 || n > count) refuse("There is no slide " + n + " — the deck has " + count +
        ". Nothing was changed."); return doc.slides()[n - 1]; }
    ops.forEach(function (op) {
      if (op.op === "text") {
        var s = slideAt(op.slide);
        var cur = op.item === "notes" ? clean(s.presenterNotes()) : null;
        if (op.item !== "notes") { var b = boxes(s); if (op.item < 1 || op.item > b.length) refuse("Slide " +
            op.slide + " has no text item " + op.item + " — read the deck again. Nothing was changed.");
                cur = clean(b[op.item - 1].objectText()); }
        if (op.old !== "" && !once(cur, op.old)) refuse("s" + op.slide + "/" + op.item + " does not hold “" +
            op.old + "” exactly once — read it again. Nothing was changed.");
      } else if (op.op === "cell") {
        var t = slideAt(op.slide).tables();
        if (op.table < 1 || op.table > t.length) refuse("Slide " + op.slide + " has no table " + op.table +
            " — read the deck again. Nothing was changed.");
        var c; try { c = t[op.table - 1].cells.byName(op.cell); c.value();
            } catch (e) { refuse("There is no cell " + op.cell + " in that table. Nothing was changed."); }
        var text = cellText(c);
        if (op.old !== "" && !once(text, op.old)) refuse("s" + op.slide + "/t" + op.table + "!" + op.cell +
            " does not hold “" + op.old + "” exactly once — read it again. Nothing was changed.");
        op.value = typed(replaced(text, op.old, op["new"]));
      } else if (op.op === "add_slide") {
        if (op.after < 0 || op.after > count) refuse("There is no slide " + op.after +
            " to add one after — the deck has " + count + ". Nothing was changed.");
      } else if (op.op === "delete_slide" || op.op === "move_slide") slideAt(op.slide);
      else refuse("A Keynote deck does not take “" + op.op + "”. Nothing was changed.");
    });
    var slides = doc.slides();
    ops.forEach(function (op) {
      if (op.op !== "text") return;
      var s = slides[op.slide - 1];
      if (op.item === "notes") s.presenterNotes = replaced(clean(s.presenterNotes()), op.old, op["new"]);
      else { var b = boxes(s)[op.item - 1]; b.objectText = replaced(clean(b.objectText()), op.old, op["new"]); }
      applied.push("Changed s" + op.slide + "/" + op.item + ".");
    });
    ops.forEach(function (op) {
      if (op.op !== "cell") return;
      slides[op.slide - 1].tables()[op.table - 1].cells.byName(op.cell).value = op.value;
      applied.push("Set s" + op.slide + "/t" + op.table + "!" + op.cell + ".");
    });
    var place = [0], k = docIndex(app, doc);
    for (var n = 1; n <= count; n++) place.push(n);
    ops.forEach(function (op) {
      var present = doc.slides().length;
      if (op.op === "delete_slide") {
        var at = place[op.slide];
        if (!at) refuse("Slide " + op.slide + " was removed by an earlier step — nothing was changed.");
        if (present <= 1) refuse("A deck keeps at least one slide.");
        doc.slides()[at - 1].delete();
        for (var i = 1; i < place.length; i++) if (place[i] > at) place[i]--;
        place[op.slide] = 0;
        applied.push("Removed slide " + op.slide + ".");
      } else if (op.op === "move_slide") {
        var from = place[op.slide];
        if (!from) refuse("Slide " + op.slide + " was removed by an earlier step — nothing was changed.");
        var to = Math.min(Math.max(Math.round(op.to), 1), present);
        if (to !== from) {
          keynoteScript("tell application \"Keynote\" to move slide " + from + " of document " + k +
              (to > from ? " to after slide " : " to before slide ") + to + " of document " + k);
          for (var j = 1; j < place.length; j++) {
            if (place[j] === from) continue;
            if (to > from && place[j] > from && place[j] <= to) place[j]--;
            else if (to < from && place[j] >= to && place[j] < from) place[j]++;
          }
          place[op.slide] = to;
        }
        applied.push("Moved slide " + op.slide + " to " + to + ".");
      } else if (op.op === "add_slide") {
        var after = op.after === 0 ? 0 : place[op.after];
        if (op.after !== 0 && !after) refuse("Slide " + op.after +
            " was removed by an earlier step — nothing was changed.");
        keynoteScript("tell application \"Keynote\" to make new slide at " +
            (after === 0 ? "before slide 1" : "after slide " + after) + " of document " + k);
        var made = doc.slides()[after], lines = op.lines.join("\n"), filled = false;
        var layouts = [made.baseLayout()].concat(doc.masterSlides());
        for (var l = 0; l < layouts.length && !filled; l++) {
          try {
            made.baseLayout = layouts[l];
            made.defaultTitleItem.objectText = op.title;
            if (op.lines.length) made.defaultBodyItem.objectText = lines;
            filled = true;
          } catch (e) {}
        }
        for (var q = 1; q < place.length; q++) if (place[q] > after) place[q]++;
        applied.push(filled ? "Added the slide “" + op.title + "” as slide " + (after + 1) + "."
                            : "Added the slide “" + op.title + "” as slide " + (after + 1) +
                                " — no layout of this deck holds a title and lines, so it is empty.");
      }
    });
    return applied;
  },
  Pages: function (app, doc, ops) {
    if (!doc.documentBody())
      refuse("This is a page-layout document: its words are in boxes, not a body. It is changed in Pages.");
    var paras = doc.bodyText.paragraphs().map(clean), count = paras.length;
    ops.forEach(function (op) {
      if (op.op !== "para" && op.op !== "insert") refuse("A Pages document does not take “" + op.op +
          "”. Nothing was changed.");
      if (op.at < 1 || op.at > count) refuse("There is no paragraph " + op.at + " — the document has " + count +
          ". Nothing was changed.");
      if (op.op === "para" && op.old !== "" && !once(paras[op.at - 1], op.old)) refuse("p" + op.at +
          " does not hold “" + op.old + "” exactly once — read it again. Nothing was changed.");
    });
    var order = ops.slice().sort(function (a, b) { return b.at - a.at; });
    order.forEach(function (op) {
      var p = doc.bodyText.paragraphs[op.at - 1], text = clean(p());
      var ending = text.slice(-1) === "\n" ? "\n" : "";
      var body = ending ? text.slice(0, -1) : text;
      p.set(op.op === "para" ? replaced(body, op.old, op["new"]) + ending : body + "\n" + op["new"] + ending);
    });
    return ops.slice().sort(function (a, b) { return a.at - b.at; }).map(function (op) {
      return op.op === "para" ? "Changed p" + op.at + "." : "Added a paragraph after p" + op.at + ".";
    });
  },
  Numbers: function (app, doc, ops) {
    var plan = ops.map(function (op) {
      if (op.op !== "cell") refuse("A Numbers file does not take “" + op.op + "”. Nothing was changed.");
      var sheets = doc.sheets(), sheet = null;
      for (var i = 0; i < sheets.length && !sheet; i++) if (sheets[i].name() === op.sheet) sheet = sheets[i];
      if (!sheet) refuse("There is no sheet “" + op.sheet + "” — its sheets are " +
          sheets.map(function (s) { return s.name(); }).join(", ") + ". Nothing was changed.");
      var tables = sheet.tables(), table = null;
      if (op.table === null || op.table === "") {
        if (tables.length !== 1) refuse("Sheet “" + op.sheet + "” has " + tables.length +
            " tables — name the one, as “" + op.sheet + "/" + (tables.length ? tables[0].name() : "Table 1") +
                "!" + op.cell + "”. Nothing was changed.");
        table = tables[0];
      } else {
        var named = tables.filter(function (t) { return t.name() === op.table; });
        if (named.length !== 1) refuse("Sheet “" + op.sheet + "” has no table “" + op.table +
            "”. Nothing was changed.");
        table = named[0];
      }
      var c; try { c = table.cells.byName(op.cell); c.value(); } catch (e) { refuse("There is no cell " + op.cell +
          " in that table. Nothing was changed."); }
      var text = cellText(c);
      if (op.old !== "" && !once(text, op.old)) refuse(op.cell + " does not hold “" + op.old +
          "” exactly once — read it again. Nothing was changed.");
      return { cell: c, value: typed(replaced(text, op.old, op["new"])), op: op };
    });
    return plan.map(function (p) {
      p.cell.value = p.value;
      return "Set " + p.op.sheet + (p.op.table ? "/" + p.op.table : "") + "!" + p.op.cell + ".";
    });
  }
};
function findDoc(app, path) {
  var docs = app.documents();
  for (var i = 0; i < docs.length; i++) { try { if (docs[i].file().toString() === path) return docs[i];
      } catch (e) {} }
  return null;
}
function run(argv) {
  var verb = argv[0], appName = argv[1], path = argv[2], opsText = argv[3], quit = argv[4] === "quit";
  if (["Keynote", "Pages", "Numbers"].indexOf(appName) < 0) return JSON.stringify({ refused: appName +
      " is not an app dovrik works a file in this way." });
  var app = Application(appName);
  var doc = findDoc(app, path), opened = false;
  if (!doc) {
    app.open(Path(path));
    opened = true;
    for (var i = 0; i < 100 && !doc; i++) { doc = findDoc(app, path); if (!doc) delay(0.2); }
  }
  if (!doc) return JSON.stringify({ refused: appName +
      " did not open the file — it may be showing a dialog of its own about it." });
  var unsaved = !opened && doc.modified(), answer;
  try {
    if (verb === "read") { answer = readers[appName](app, doc); answer.unsaved = unsaved; }
    else if (unsaved) answer = { refused: "unsaved" };
    else { answer = { applied: editors[appName](app, doc, JSON.parse(opsText)) }; doc.save(); }
  } catch (e) {
    answer = e instanceof Refused ? { refused: e.message } : { failed: String(e && e.message ? e.message : e) };
    if (verb === "read" && appName === "Pages" && e instanceof Refused) answer.unsaved = unsaved;
    if (verb === "edit" && !opened) { try { if (doc.modified()) { doc.close({ saving: "no" }); app.open(Path(path));
        } } catch (x) {} }
  }
  if (opened) {
    try { doc.close({ saving: "no" }); } catch (e) {}
    if (quit && app.documents().length === 0) app.quit();
  }
  return JSON.stringify(answer);
}
)JS";

}  // namespace dovrik::computer::office
