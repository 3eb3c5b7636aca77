package modern;

class Circle implements Shape {
    public String name() {
        return "ORIGINAL";
    }
}
