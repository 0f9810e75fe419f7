// Builds the polyfills the client adds to every page: core-js's stable standard library, reduced to what the
// client's engine lacks, minified. Usage: node build.js OUT
'use strict';
const fs = require('fs');
const builder = require('core-js-builder');
const terser = require('terser');

// The engine of Qt WebEngine 5.15: its user agent says Chrome/87.0.4280.144.
const TARGET = 'chrome 87';

// Built-ins the engine has and core-js would replace, only to fix corners that exam pages do not reach, with
// script versions that make every page slower (bench_polyfills: push 1.6 times, JSON.stringify 3 times as slow):
// the error of push on an array whose length is read-only, and JSON.rawJSON with what it needs of parse and
// stringify.
const EXCLUDE = ['es.array.push', 'es.json.is-raw-json', 'es.json.parse', 'es.json.raw-json', 'es.json.stringify'];

async function main(out) {
  // Proposals stay out: a site built today does not rely on them, and each adds a global a site may not expect.
  const bundle = await builder({ modules: ['core-js/stable'], exclude: EXCLUDE, targets: TARGET, format: 'bundle' });
  const minified = await terser.minify(bundle, {
    ecma: 2015,
    compress: { passes: 2 },
    // A method's name is part of the standard (`[].at.name` is 'at'), and core-js gives each its name by its own.
    keep_fnames: true,
    format: { comments: /^!|license|©/i },
  });
  fs.writeFileSync(out, minified.code + '\n');
}

main(process.argv[2] || 'polyfills.js').catch(error => {
  console.error(error);
  process.exit(1);
});
