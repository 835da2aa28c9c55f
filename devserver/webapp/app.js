"use strict";

// The client's bridge object; absent when the page is opened in a plain browser.
function bridge() {
  return window.CefViewClient || null;
}

function callNative(name) {
  const client = bridge();
  if (client) client.invoke(name);
}

const session = {
  get name() { return sessionStorage.getItem("student") || ""; },
  set name(value) {
    if (value) sessionStorage.setItem("student", value);
    else sessionStorage.removeItem("student");
  },
};

function $(id) { return document.getElementById(id); }

function show(route) {
  for (const view of document.querySelectorAll(".view")) view.hidden = view.id !== "view-" + route;
  $("nav").hidden = route === "login";
  if (route === "main") $("student-name").textContent = session.name;
  if (route === "settings") refreshCounts();
}

function route() {
  const wanted = location.hash.replace(/^#\//, "");
  if (!session.name && wanted !== "login") {
    location.hash = "#/login";
    return;
  }
  show(["login", "main", "settings"].includes(wanted) ? wanted : "main");
}

async function fetchJson(url, options) {
  const response = await fetch(url, options);
  if (!response.ok) throw new Error("HTTP " + response.status);
  return response.json();
}

async function refreshCounts() {
  $("settings-status").textContent = "正在读取…";
  try {
    const counts = await fetchJson("/proxy/seting/config?accessToken=0&t=0&clientId=587736&state=5&brandId=184960656");
    $("fail-count").textContent = "failCount" in counts ? counts.failCount : "-";
    $("uncorrect-count").textContent = "unCorrectCount" in counts ? counts.unCorrectCount : "-";
    $("settings-status").textContent = "";
  } catch (error) {
    $("settings-status").textContent = "读取失败：" + error.message;
  }
}

function onLogin(event) {
  event.preventDefault();
  const name = $("login-name").value.trim();
  const number = $("login-number").value.trim();
  $("login-error").hidden = Boolean(name && number);
  if (!name || !number) return;
  session.name = name;
  callNative("isLogin");
  location.hash = "#/main";
}

function onLogout() {
  session.name = "";
  callNative("isLogout");
  location.hash = "#/login";
}

async function onSubmitAnswers(event) {
  event.preventDefault();
  const form = new FormData($("answer-form"));
  const answers = JSON.stringify({ 1: form.get("q1") || "", 2: form.get("q2") || "", 3: form.get("q3") || "" });
  // Multipart, not url-encoded: the server takes url-encoded forms up to 8 KB only, about 900
  // Chinese characters of answer.
  const body = new FormData();
  body.append("student", session.name);
  body.append("answers", answers);
  try {
    const reply = await fetchJson("/api/results", { method: "POST", body });
    $("submit-status").textContent = "答卷已保存（编号 " + reply.id + "），尚未上传";
  } catch (error) {
    $("submit-status").textContent = "提交失败：" + error.message;
  }
}

async function onUpload() {
  try {
    await fetchJson("/api/upload", { method: "POST" });
    $("settings-status").textContent = "上传完成";
    refreshCounts();
  } catch (error) {
    $("settings-status").textContent = "上传失败：" + error.message;
  }
}

// The native side answers an export once, with one JSON text {"errcode": 0|1, "msg": "..."}.
function onExportResult(text) {
  let result;
  try {
    result = JSON.parse(text);
  } catch (error) {
    result = { errcode: 1, msg: "无法解析导出结果：" + text };
  }
  $("export-result").textContent =
    (result.errcode === 0 ? "导出成功：" : "导出失败：") + result.msg + "（errcode " + result.errcode + "）";
  $("export").disabled = false;
}

// While the export runs the native side sends {"percent": N}, rising to 100 before the result.
function onExportProgress(text) {
  let progress;
  try {
    progress = JSON.parse(text);
  } catch (error) {
    return;
  }
  if ($("export").disabled) $("export-result").textContent = "正在导出… " + progress.percent + "%";
}

function onExport() {
  const client = bridge();
  if (!client) {
    $("export-result").textContent = "导出只能在考试客户端中进行";
    return;
  }
  $("export").disabled = true;
  $("export-result").textContent = "正在导出…";
  client.invoke("exportData");
}

$("login-form").addEventListener("submit", onLogin);
$("logout").addEventListener("click", onLogout);
$("answer-form").addEventListener("submit", onSubmitAnswers);
$("refresh").addEventListener("click", refreshCounts);
$("upload").addEventListener("click", onUpload);
$("export").addEventListener("click", onExport);
if (bridge()) bridge().addEventListener("exportDataCallBack", onExportResult);
if (bridge()) bridge().addEventListener("exportDataProgress", onExportProgress);
window.addEventListener("hashchange", route);
route();
