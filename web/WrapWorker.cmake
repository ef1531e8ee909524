# The worker's script as the body of one function, VorkalWorker: the page loads it as a plain
# script and starts a worker from that function's text.
file(READ ${In} Body)
file(WRITE ${Out} "function VorkalWorker() {\n${Body}\n}\n")
