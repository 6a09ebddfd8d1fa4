(function () {
  "use strict";
  var body = document.body;

  // View switch: the choice is remembered per browser, also on pages without the switch.
  var LIST = "__LIST__";
  var GRID = "__GRID__";
  var stored = null;
  try { stored = localStorage.getItem("vt-view"); } catch (e) { /* storage blocked */ }
  if (stored === "grid") body.classList.add("view-grid");
  var toggle = document.getElementById("view-toggle");
  if (toggle) {
    // The labels come HTML-escaped from the server, like the button's first text.
    var label = function () { toggle.innerHTML = body.classList.contains("view-grid") ? LIST : GRID; };
    label();
    toggle.addEventListener("click", function () {
      var grid = body.classList.toggle("view-grid");
      try { localStorage.setItem("vt-view", grid ? "grid" : "list"); } catch (e) { /* storage blocked */ }
      label();
    });
  }

  // Search: rows and cards carry their lower-case name in data-name.
  var search = document.getElementById("search");
  if (search) {
    var rows = document.querySelectorAll("tr[data-name]");
    var cards = document.querySelectorAll(".gcard[data-name]");
    var none = document.getElementById("no-matches");
    search.addEventListener("input", function () {
      var q = search.value.trim().toLowerCase();
      var shown = 0;
      var match = function (el) { return q === "" || el.getAttribute("data-name").indexOf(q) !== -1; };
      rows.forEach(function (row) { var hit = match(row); row.hidden = !hit; if (hit) shown++; });
      cards.forEach(function (card) { card.hidden = !match(card); });
      if (none) none.hidden = !(q !== "" && shown === 0);
    });
  }

  // Language: reload the same address with ?lang= set to the choice.
  var lang = document.getElementById("lang");
  if (lang) {
    lang.addEventListener("change", function () {
      var url = new URL(window.location.href);
      url.searchParams.set("lang", lang.value);
      window.location.href = url.toString();
    });
  }
})();
