(function () {
  "use strict";
  // Filled by the server: the folder of this page and the visitor's texts.
  var REL = "__REL__";
  var TEXT = { done: "__DONE__", failed: "__FAILED__", processing: "__PROCESSING__", retry: "__RETRY__" };

  var pick = document.getElementById("pick");
  var input = document.getElementById("file");
  if (!pick || !input) return;
  pick.addEventListener("click", function () { input.click(); });
  // Sending the chosen files (to REL, with the TEXT labels) arrives with the upload routes.
  void REL;
  void TEXT;
})();
