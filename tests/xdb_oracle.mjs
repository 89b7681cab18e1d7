// Looks addresses up in an xdb file with ip2region's own reader from the
// npm registry: argv[2] is the package's folder, argv[3] the file; standard
// input holds one address a line. Prints the region of each, searched once
// through the file and once through a copy in memory; a difference between
// the two ends it with status 1.
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

const xdb = await import(pathToFileURL(path.join(process.argv[2], 'index.js')).href);
const file = process.argv[3];
const version = xdb.versionFromHeader(xdb.loadHeaderFromFile(file));
if (version == null) throw new Error('the reader takes the header for no IP version');
const onDisk = xdb.newWithFileOnly(version, file);
const inMemory = xdb.newWithBuffer(version, xdb.loadContentFromFile(file));
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  const region = await onDisk.search(line);
  if (region !== await inMemory.search(line)) {
    process.stderr.write(`${line}: the two searches differ\n`);
    process.exit(1);
  }
  out.push(region);
}
onDisk.close();
process.stdout.write(out.join('\n') + '\n');
