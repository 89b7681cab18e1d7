// Looks addresses up in an .ipdb file with a reader from the npm registry:
// argv[2] is the package's folder (the vendor's own ipip-ipdb, or ipdb),
// argv[3] the file, argv[4] the language; standard input holds one address
// a line. Prints for each the fields found, joined by TAB, or "-" where the
// reader finds nothing (ipdb: where every field is empty).
'use strict';
const fs = require('fs');
const path = require('path');
const [packageFolder, file, language] = process.argv.slice(2);
let find;
if (fs.existsSync(path.join(packageFolder, 'lib', 'reader.js'))) {
  const Reader = require(path.join(packageFolder, 'lib', 'reader.js'));
  const reader = new Reader(path.resolve(file));
  find = (address) => reader.find(address, language);
} else {
  const IPDB = require(packageFolder);
  const reader = new IPDB(path.resolve(file));
  find = (address) => {
    const result = reader.find(address, { language });
    if (result.code !== 0) throw new Error(address + ': ' + result.message);
    const fields = reader.meta.fields.map((name) => result.data[name] || '');
    return fields.every((field) => field === '') ? [] : fields;
  };
}
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  const found = find(line);
  out.push(found.length === 0 ? '-' : found.join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
