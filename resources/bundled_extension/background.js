// Placeholder service worker; the real extension replaces this folder.
chrome.runtime.onInstalled.addListener(() => {});
