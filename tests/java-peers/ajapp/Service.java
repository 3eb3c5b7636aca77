package ajapp;

public class Service {
    public String work() {
        return "done";
    }
}
