// go_convert: the converter's job as a plain Go program would do it, a peer
// that the bench times beside mad2gif. Every page of paper/news1.mad ..
// paper/news99.mad becomes paper/newsN_P.gif through the standard
// image/gif, from a paletted image with the converter's fixed palette (so
// nothing is quantized), one goroutine a processor; each page file is
// deleted once its six outputs are written. The next page file is read
// while the last one's pages are encoded.
//
//	go_convert [-sync]
//
// With -sync each output is synced (fsync) before it is closed, and paper/
// before each deletion: as durable as mad2gif's deletions.
package main

import (
	"bufio"
	"flag"
	"fmt"
	"image"
	"image/color"
	"image/gif"
	"os"
	"runtime"
	"sync"
)

const (
	width    = 416
	height   = 598
	pages    = 6
	planeRow = width / 4
	plane    = planeRow * height
	pageSize = 4 * plane
)

type pageFile struct {
	name    string
	number  int
	data    []byte
	written sync.WaitGroup
}

type task struct {
	file *pageFile
	page int
}

func fixedPalette() color.Palette {
	p := make(color.Palette, 256)
	for i := range p {
		p[i] = color.RGBA{0, 0, 0, 255}
	}
	for i, level := range []uint8{130, 196, 230, 255} {
		p[2+i] = color.RGBA{level, level, level, 255}
	}
	for i := 32; i < 96; i++ {
		level := uint8(4*i - 125)
		p[i] = color.RGBA{level, level, level, 255}
	}
	p[208] = color.RGBA{255, 36, 0, 255}
	return p
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "go_convert:", err)
	os.Exit(1)
}

// Byte b of a row in plane k is column 4b + k of that row.
func unplane(data []byte, page int, pixels []uint8) {
	for k := 0; k < 4; k++ {
		from := data[page*pageSize+k*plane:]
		for y := 0; y < height; y++ {
			row := from[y*planeRow : (y+1)*planeRow]
			for b, value := range row {
				pixels[y*width+4*b+k] = value
			}
		}
	}
}

func encode(t task, palette color.Palette, durable bool) {
	img := image.NewPaletted(image.Rect(0, 0, width, height), palette)
	unplane(t.file.data, t.page, img.Pix)
	out, err := os.Create(fmt.Sprintf("paper/news%d_%d.gif", t.file.number, t.page+1))
	if err != nil {
		fail(err)
	}
	buffered := bufio.NewWriter(out)
	if err := gif.Encode(buffered, img, nil); err != nil {
		fail(err)
	}
	if err := buffered.Flush(); err != nil {
		fail(err)
	}
	if durable {
		if err := out.Sync(); err != nil {
			fail(err)
		}
	}
	if err := out.Close(); err != nil {
		fail(err)
	}
}

func main() {
	durable := flag.Bool("sync", false, "sync each output and paper/ before each deletion")
	flag.Parse()
	palette := fixedPalette()
	workers := runtime.GOMAXPROCS(0)
	tasks := make(chan task, workers)
	var encoders sync.WaitGroup
	for i := 0; i < workers; i++ {
		encoders.Add(1)
		go func() {
			defer encoders.Done()
			for t := range tasks {
				encode(t, palette, *durable)
				t.file.written.Done()
			}
		}()
	}
	// Deletions in page-file order, each after its file's six outputs.
	deletions := make(chan *pageFile, 2)
	deleted := make(chan struct{})
	go func() {
		for file := range deletions {
			file.written.Wait()
			if *durable {
				directory, err := os.Open("paper")
				if err != nil {
					fail(err)
				}
				if err := directory.Sync(); err != nil {
					fail(err)
				}
				directory.Close()
			}
			if err := os.Remove(file.name); err != nil {
				fail(err)
			}
		}
		close(deleted)
	}()
	for n := 1; n <= 99; n++ {
		name := fmt.Sprintf("paper/news%d.mad", n)
		data, err := os.ReadFile(name)
		if os.IsNotExist(err) {
			continue
		}
		if err != nil {
			fail(err)
		}
		// A short page file reads as 0 where it ends.
		if len(data) < pages*pageSize {
			data = append(data, make([]byte, pages*pageSize-len(data))...)
		}
		file := &pageFile{name: name, number: n, data: data}
		file.written.Add(pages)
		for p := 0; p < pages; p++ {
			tasks <- task{file, p}
		}
		deletions <- file
	}
	close(tasks)
	close(deletions)
	encoders.Wait()
	<-deleted
}
