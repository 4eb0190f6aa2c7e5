// The extension's files are ES modules, but the shipped folder has no package.json to say so
// (Chrome does not need one); this hook tells Node.
export async function load(url, context, nextLoad) {
  if (url.startsWith('file:') && url.includes('/bundled_extension/') && url.endsWith('.js')) {
    return nextLoad(url, { ...context, format: 'module' });
  }
  return nextLoad(url, context);
}
