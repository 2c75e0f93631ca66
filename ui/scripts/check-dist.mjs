// The shell embeds the built folder as it stands: it must hold exactly one page, one style
// sheet and one script, and the page may carry no inline script (the page's policy refuses it).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const dist = new URL('../dist/', import.meta.url).pathname;
const expected = ['assets/index.css', 'assets/index.js', 'index.html'];

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path)];
  });
}

const problems = [];
const files = walk(dist).sort();
if (JSON.stringify(files) !== JSON.stringify(expected)) {
  problems.push(`dist holds ${JSON.stringify(files)}, expected ${JSON.stringify(expected)}`);
}

const page = readFileSync(join(dist, 'index.html'), 'utf8');
const scripts = [...page.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
if (scripts.length !== 1 || !/\bsrc="\.\/assets\/index\.js"/.test(scripts[0][1]) || scripts[0][2].trim() !== '') {
  problems.push('the page must load exactly one external script, ./assets/index.js, and hold no inline script');
}
if (!/<link\b[^>]*rel="stylesheet"[^>]*href="\.\/assets\/index\.css"/.test(page)) {
  problems.push('the page does not link ./assets/index.css');
}
if (/<style\b/.test(page) || /\son[a-z]+=/i.test(page)) {
  problems.push('the page holds an inline style element or an inline event handler');
}

if (problems.length > 0) {
  for (const problem of problems) console.error(`check-dist: ${problem}`);
  process.exit(1);
}
console.log(`check-dist: ${files.join(', ')}`);
