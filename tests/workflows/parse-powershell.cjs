// Parses PowerShell sources with the tree-sitter PowerShell grammar (its WebAssembly build, so
// that nothing native is built). Reads a JSON array of sources on standard input and writes, for
// each, null when it parses or its first syntax error: {row, column, text}, row and column from 0.
// Usage: node parse-powershell.cjs NODE_MODULES <SOURCES.json
"use strict";
const path = require("path");
const modules = process.argv[2];
// The packages are resolved from the tools' folder, as a module there would.
const { Parser, Language } = require("module").createRequire(path.join(modules, "..", "tools.cjs"))("web-tree-sitter");

function firstError(node) {
  if (node.type === "ERROR" || node.isMissing) return node;
  if (!node.hasError) return null;
  for (const child of node.children) {
    const found = firstError(child);
    if (found) return found;
  }
  return node;
}

async function main() {
  const input = require("fs").readFileSync(0, "utf8");
  await Parser.init();
  const language = await Language.load(path.join(modules, "tree-sitter-powershell", "tree-sitter-powershell.wasm"));
  const parser = new Parser();
  parser.setLanguage(language);
  const answers = JSON.parse(input).map((source) => {
    const error = firstError(parser.parse(source).rootNode);
    if (!error) return null;
    const text = error.isMissing ? `missing ${error.type}` : source.slice(error.startIndex, error.endIndex);
    return { row: error.startPosition.row, column: error.startPosition.column, text: text.split("\n")[0].slice(0, 60) };
  });
  process.stdout.write(JSON.stringify(answers));
}

main().catch((error) => {
  process.stderr.write(`parse-powershell: ${error.stack || error}\n`);
  process.exit(2);
});
